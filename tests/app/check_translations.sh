#!/usr/bin/env bash
# Every text the window can show exists in both languages: lupdate, run
# over the sources as tools/update-translations runs it, into a copy of
# app/translations/quorix_en.ts, brings in no text the file lacks (a new one
# would come unfinished), and each translation is finished, says in English
# what the Japanese says (the same placeholders, the same line breaks around
# it) and holds no Japanese. The copy is compared by its content, not its
# bytes: each Qt's lupdate writes the file its own way.
#   check_translations.sh SOURCE_DIR LUPDATE
set -euo pipefail
source_dir=$1
lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/app/translations/quorix_en.ts" "$work/fresh.ts"
LUPDATE=$lupdate "$source_dir/tools/update-translations" "$work/fresh.ts" >"$work/lupdate.out" 2>&1 \
  || { cat "$work/lupdate.out"; exit 1; }
python3 - "$work/fresh.ts" <<'PY'
import re, sys, xml.etree.ElementTree as ET

def text_of(element):
    text = element.text or ''
    for child in element:
        text += chr(int(child.get('value')[1:], 16)) + (child.tail or '')
    return text

japanese = re.compile('[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]')
failures = []
count = 0
root = ET.parse(sys.argv[1]).getroot()
assert root.get('sourcelanguage') == 'ja' and root.get('language') == 'en', root.attrib
for context in root.iter('context'):
    name = context.find('name').text
    for message in context.iter('message'):
        count += 1
        source = text_of(message.find('source'))
        element = message.find('translation')
        translation = text_of(element)
        where = f'{name}: {source!r}'
        if element.get('type') in ('unfinished', 'vanished', 'obsolete') or not translation.strip():
            failures.append(f'{where} has no finished translation')
            continue
        if japanese.search(translation):
            failures.append(f'{where} is translated with Japanese left in: {translation!r}')
        if sorted(re.findall(r'%\d', source)) != sorted(re.findall(r'%\d', translation)):
            failures.append(f'{where}: the placeholders differ in {translation!r}')
        for edge in ('\r\n', '\n', '\r'):
            if source.startswith(edge) != translation.startswith(edge) or \
               source.endswith(edge) != translation.endswith(edge):
                failures.append(f'{where}: the line breaks around it differ in {translation!r}')
                break
for failure in failures:
    print('FAILED:', failure)
if failures:
    sys.exit(1)
print(f'ok: all {count} texts of the window and the log have a finished English translation')
PY
