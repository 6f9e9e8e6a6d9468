#!/usr/bin/python3
# What a screen reader gets from the real program over AT-SPI: finds the
# window, checks the names of the server field and the log, types a server
# into the field and presses 補正 as a screen reader presses a button (its
# action), and waits for the attempt's outcome: an announcement (Qt 6.8 and
# later), or a notification appearing with the outcome for its name (earlier
# Qt, which has no announcement; Orca speaks a notification as it shows).
#   screen_reader.py SERVER EXPECTED_OUTCOME_PATTERN
import os
import re
import sys
import threading
import time

import pyatspi
from gi.repository import GLib

server, expected = sys.argv[1], sys.argv[2]


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def find(node, predicate, depth=0):
    if node is None or depth > 12:
        return None
    try:
        if predicate(node):
            return node
        for index in range(node.childCount):
            found = find(node.getChildAtIndex(index), predicate, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


desktop = pyatspi.Registry.getDesktop(0)
app = None
for _ in range(100):
    app = find(desktop, lambda n: n.getRoleName() == "application" and n.name == "quorix", 0)
    if app is not None and find(app, lambda n: n.name == "補正") is not None:
        break
    time.sleep(0.1)
if app is None:
    fail("no application named quorix on the accessibility bus")

combo = find(app, lambda n: n.getRole() == pyatspi.ROLE_COMBO_BOX)
log = find(app, lambda n: n.name == "ログ")
button = find(app, lambda n: n.name == "補正" and n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
if combo is None or log is None or button is None:
    fail("the server field, the log or 補正 is missing (log named %r)" % (log.name if log else None))
labels = [target.name for relation in combo.getRelationSet()
          if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
          for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
field = find(combo, lambda n: n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
field_name = field.name if field is not None else None
if "NTP Server" not in labels and field_name != "NTP Server":
    fail("the server field is not named by its caption (labelled by %r, field %r)" % (labels, field_name))
print("ok: the server field is labelled %r (its text field %r), the log is named %r" % (labels, field_name, log.name))

said = []


def listen(event):
    if os.environ.get("QUORIX_READER_DEBUG"):
        print("event", event.type, repr(event.any_data)[:80], event.source.name if event.source else None)
    if event.type.startswith("object:announcement"):
        said.append((event.type, event.any_data if isinstance(event.any_data, str) else ""))
    elif event.type.startswith("object:state-changed:showing") and event.detail1 \
            and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
        said.append((event.type, event.source.name))


pyatspi.Registry.registerEventListener(listen, "object:announcement",
                                       "object:state-changed:showing")

editable = (field or combo).queryEditableText()
editable.setTextContents(server)


def press():
    time.sleep(0.5)
    actions = button.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    actions.doAction(names.index("Press") if "Press" in names else 0)


threading.Thread(target=press, daemon=True).start()
GLib.timeout_add(8000, pyatspi.Registry.stop)
GLib.timeout_add(200, lambda: (pyatspi.Registry.stop() if said else True))
pyatspi.Registry.start()

if os.environ.get("QUORIX_READER_DEBUG"):
    print("log:", repr(log.queryText().getText(0, -1)))
# The expected outcome is a pattern: the step's line states a bound.
outcomes = [text for _, text in said]
if len(outcomes) != 1 or not re.fullmatch(expected, outcomes[0]):
    fail("the outcome said was %r, not once %r" % (said, expected))
print("ok: the outcome %r came once, as %s" % (expected, said[0][0]))
