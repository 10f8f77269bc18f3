#!/bin/sh
# sanitizer-skip.sh COMMAND...: stands in for with-xvfb.sh in the sanitizer
# build, where the browser tests cannot run: the extension would be an
# AddressSanitizer library in WebKit's uninstrumented web process, which the
# sanitizer runtime refuses. Says so and reports the test as skipped.
echo "skipped: the WebKit web process cannot load an AddressSanitizer extension"
exit 77
