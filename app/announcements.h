#pragma once
// What a screen reader is told of an attempt's outcome: the log alone
// would have to be read again from its start.

#include <QString>
#include <QStringList>

class QWidget;

// Says a text once to whatever screen reader runs: Qt's announcement where
// Qt has one (6.8); before, the description of the control with the focus.
void AnnounceToScreenReaders(QWidget& window, const QString& text);

// What a screen reader says when an attempt ends: its success line, or its
// error with the cause, from the lines it logged.
QString AttemptOutcome(const QStringList& lines);
