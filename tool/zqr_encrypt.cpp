// SPDX-License-Identifier: BSD-2-Clause

#include "run.hpp"

// Passes the command line, the encrypt direction and its usage line to zqr::run_command_line, and
// exits with its status.
int main(int argc, char** argv) {
    return zqr::run_command_line(argc, argv, zqr::Direction::encrypt,
                                 "ZQR_encrypt <source file> <output file>");
}
