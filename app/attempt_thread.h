#pragma once
// A synchronisation attempt blocks in the name lookup, the wait for the
// reply and the time service's password dialog. It runs on a thread of its
// own while the window's thread waits as a modal dialog does: timers,
// painting and the window manager's pings are served, clicks and keys stay
// queued for afterwards.

#include <QString>

#include <functional>

#include "sync/sync_clock.h"

// Runs attempt on a thread of its own and returns when it has ended. Each
// line the attempt logs reaches showLine on this thread, in order, as soon
// as it is written; what the attempt throws is thrown here.
//
// The attempt's thread touches no Qt object: its lines wait in a queue of
// their own and an eventfd wakes this thread. A process that exits while an
// attempt runs (the X connection lost) tears nothing down under it.
void RunAttemptOnItsOwnThread(std::function<void(const quorix::sync::LogSink&)> attempt,
                              const std::function<void(const QString&)>& showLine);
