#!/usr/bin/env bash
# Documents become PDFs through the installed pandoc with typst as its PDF engine. The sample has a
# table, whose typst form changed between releases, a heading and non-ASCII text, so a pandoc and
# typst pair that do not fit together, or a missing DejaVu Sans (typst warns on stderr), fail here.
# Usage: check-documents.sh TOOLS_DIR
set -euo pipefail
tools="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for t in pandoc typst; do
  [[ -x $tools/$t ]] || { echo "missing $tools/$t: run scripts/setup" >&2; exit 1; }
done

cat >"$work/sample.md" <<'MD'
# Überschrift — Ελληνικά

Grüße aus Köln: naïve café, Жёлтый.

| Name   | Größe |  Ort   |
|--------|------:|:------:|
| Äpfel  |    12 | Zürich |
| Birnen |     7 | Kraków |
MD
cat >"$work/sample.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>Größe</title></head><body>
<h1>Überschrift</h1><p>Grüße, naïve café, Жёлтый.</p>
<table><thead><tr><th>Name</th><th>Größe</th></tr></thead>
<tbody><tr><td>Äpfel</td><td>12</td></tr></tbody></table>
</body></html>
HTML
cat >"$work/sample.rtf" <<'RTF'
{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Arial;}}
{\b\fs32 \'dcberschrift}\par
Gr\'fc\'dfe aus K\'f6ln, \u1046\'3f\u1105\'3f\u1083\'3f.\par
\trowd\cellx2000\cellx4000
\intbl Name\cell Gr\'f6\'dfe\cell\row
\trowd\cellx2000\cellx4000
\intbl \'c4pfel\cell 12\cell\row
\pard Ende.\par
}
RTF
"$tools/pandoc" "$work/sample.md" -o "$work/sample.docx"

status=0
for src in sample.md sample.docx sample.html sample.rtf; do
  out="$work/$src.pdf"
  if ! "$tools/pandoc" "$work/$src" -o "$out" --pdf-engine="$tools/typst" -V mainfont="DejaVu Sans" \
      2>"$work/stderr"; then
    echo "FAIL $src: pandoc failed" >&2; cat "$work/stderr" >&2; status=1; continue
  fi
  if [[ -s $work/stderr ]]; then
    echo "FAIL $src: unexpected diagnostics" >&2; cat "$work/stderr" >&2; status=1; continue
  fi
  if [[ "$(head -c 5 "$out")" != "%PDF-" ]] || ! tail -c 64 "$out" | grep -q '%%EOF'; then
    echo "FAIL $src: output is not a complete PDF" >&2; status=1; continue
  fi
  echo "ok $src"
done
exit "$status"
