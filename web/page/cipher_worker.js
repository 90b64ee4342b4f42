// SPDX-License-Identifier: BSD-2-Clause
//
// The cipher's own worker, started by the page's worker (worker.js), which reads and writes
// meanwhile: it holds the key of the run and encrypts or decrypts the buffers handed to it, in
// the order given, handing each back. Every message gets one answer, in order.
//
// Messages in:  {type: 'key', level, keyBytes} (keyBytes transferred here and wiped once used),
//               {type: 'crypt', mode, buffer, length} (buffer transferred), {type: 'wipe'}.
// Messages out: {type: 'ready'} or {type: 'failed', message} once the cipher has loaded; then
//               for each message in, {type: 'done', buffer, length} (buffer transferred back) or
//               {type: 'failed', message, memory}, memory true when memory ran out.
const cipher = import('./ice.js');
let key = null;
let queue = cipher.then(() => self.postMessage({type: 'ready'}),
                        (error) => self.postMessage({type: 'failed', message: error.message}));

self.onmessage = ({data}) => {
    queue = queue.then(() => answer(data));
};

async function answer(message) {
    const {IceKey} = await cipher;
    try {
        if (message.type === 'key') {
            key?.wipe();
            key = null;
            try {
                key = new IceKey(message.level, message.keyBytes);
            } finally {
                message.keyBytes.fill(0);
            }
            self.postMessage({type: 'done'});
        } else if (message.type === 'crypt') {
            const blocks = new Uint8Array(message.buffer, 0, message.length);
            if (message.mode === 'encrypt') {
                key.encrypt(blocks);
            } else {
                key.decrypt(blocks);
            }
            self.postMessage({type: 'done', buffer: message.buffer, length: message.length},
                             [message.buffer]);
        } else if (message.type === 'wipe') {
            key?.wipe();
            key = null;
            self.postMessage({type: 'done'});
        }
    } catch (error) {
        self.postMessage({
            type: 'failed',
            message: error?.message ?? String(error),
            memory: error instanceof RangeError && /memory/.test(error.message),
        });
    }
}
