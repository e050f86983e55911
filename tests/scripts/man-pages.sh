#!/bin/sh
# MANDIR: fails unless the command's page, the conformance kit's and the library's reference
# are under MANDIR, each rendering without one warning from groff -ww.
set -eu
mandir=$1
for page in man1/dedive.1.gz man1/dedive-conformance.1.gz man3/libdedive.3.gz; do
  [ -f "$mandir/$page" ] || { echo "man pages: no $page under $mandir" >&2; exit 1; }
  warnings=$(gzip -dc "$mandir/$page" | groff -ww -z -man 2>&1)
  [ -z "$warnings" ] || { echo "man pages: $page does not render cleanly: $warnings" >&2; exit 1; }
done
echo "man pages: dedive(1), dedive-conformance(1) and libdedive(3) render cleanly"
