#!/bin/sh
# The relink journey: relink.sh PROGRAM OUT. WebKitGTK's web process has been seen to crash, about
# once in ten runs, while the found file's video is opened again (the program then loads the page
# again and the found file stays written in the project); the run then ends at once, saying so.
# Such a run is made once more, and says why; any other failure, or a second crash, fails.
set -u
here=$(cd "$(dirname "$0")" && pwd)
"$here/run_case.sh" "$1" relink "$2" journey && exit 0
status=$?
grep -q "the web process of main crashed" "$2/relink/stderr.txt" 2>/dev/null || exit $status
echo "relink: the web view's process crashed during the run; running the case once more"
rm -rf "$2/relink-crashed"; mv "$2/relink" "$2/relink-crashed" 2>/dev/null || true
exec "$here/run_case.sh" "$1" relink "$2" journey
