# SPDX-License-Identifier: BSD-2-Clause
#
# Puts the page's files into one folder, the site, and writes its service worker from sw.js:
# @FILES@ becomes the list of the site's files and @CACHE_NAME@ a name made from a hash of their
# contents, so that a changed site is a new cache and the old one goes.
#   cmake "-DINPUTS=<file>;..." -DSITE=<folder> -P assemble.cmake
file(MAKE_DIRECTORY ${SITE})
set(names)
set(hashes)
set(worker_template)
foreach(input ${INPUTS})
    get_filename_component(name ${input} NAME)
    if(name STREQUAL "sw.js")
        set(worker_template ${input})
        continue()
    endif()
    file(COPY_FILE ${input} ${SITE}/${name} ONLY_IF_DIFFERENT)
    file(SHA256 ${input} hash)
    string(APPEND hashes "${name} ${hash}\n")
    list(APPEND names "'./${name}'")
endforeach()
if(NOT worker_template)
    message(FATAL_ERROR "no sw.js among the inputs")
endif()
string(SHA256 site_hash "${hashes}")
string(SUBSTRING ${site_hash} 0 16 site_hash)
set(CACHE_NAME "zqr-${site_hash}")
list(JOIN names ",\n    " FILES)
configure_file(${worker_template} ${SITE}/sw.js @ONLY)
