#pragma once
// The questions the main window asks before it changes what cannot be
// taken back: each answered by はい or いいえ, Escape answering いいえ.

#include <QString>

#include <chrono>

#include "sync/sync_clock.h"

class QWidget;

// Asks whether to step the clock now, pausing the system's automatic
// synchronisation where it runs, naming the offset, the server and the time
// it would set; true for yes.
bool AskToPauseAutomaticSync(QWidget& window, const quorix::sync::StepQuestion& question);

// Asks before 削除 removes the selected entry while the field shows another
// text; true for yes.
bool ConfirmDeletingSelectedEntry(QWidget& window, const QString& selected, const QString& shown);

// The text with its line breaks as spaces, as a one-line field shows it.
QString OneLine(const QString& text);

// An offset in the units a person reads: "5.500 秒", "16 分 40 秒",
// "2 時間", "40 年 (1262304000 秒)".
QString OffsetInWords(std::chrono::nanoseconds offset);

// Whether Enter alone answers no: where the system calls its clock
// synchronised, or the step is a year or more.
bool NoByDefault(const quorix::sync::StepQuestion& question);

// The question's text: by how much this computer is behind or ahead of
// which server.
QString PauseQuestionText(const quorix::sync::StepQuestion& question);

// What the question says beside it: the time the clock would show, a time
// zone's likely part in an offset of whole hours, and how the step is made,
// or, where the system calls its clock synchronised, that this server may
// be the one that is wrong (and いいえ is then the default).
QString PauseQuestionDetails(const quorix::sync::StepQuestion& question);
