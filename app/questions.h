#pragma once
// The questions the main window asks before it changes what cannot be
// taken back: each answered by はい or いいえ, Escape answering いいえ.

#include <QString>

#include "sync/sync_clock.h"

class QWidget;

// Asks whether to pause the system's automatic synchronisation to step the
// clock now, naming the offset and the server; true for yes.
bool AskToPauseAutomaticSync(QWidget& window, const quorix::sync::StepQuestion& question);

// Asks before 削除 removes the selected entry while the field shows another
// text; true for yes.
bool ConfirmDeletingSelectedEntry(QWidget& window, const QString& selected, const QString& shown);

// The question's text: by how much this computer is behind or ahead of
// which server.
QString PauseQuestionText(const quorix::sync::StepQuestion& question);

// What the question says beside it: how the step is made, or, where the
// system calls its clock synchronised, that this server may be the one
// that is wrong (and いいえ is then the default).
QString PauseQuestionDetails(const quorix::sync::StepQuestion& question);
