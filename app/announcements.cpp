#include "announcements.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QWidget>

#include <algorithm>

#include "sync/log_words.h"
#include "sync/sync_clock.h"

QString AttemptOutcome(const QStringList& lines) {
  // The times, the addresses outside the majority or silent and the note
  // that another local port was taken are the way there; the outcome is the success, or the error with its cause. Each
  // is known by its pattern's words before the first thing filled in.
  QStringList wayPrefixes;
  for (const char* pattern : {quorix::sync::kLocalTimeLine, quorix::sync::kServerTimeLine,
                              quorix::sync::kMeasurementLine, quorix::sync::kAskedLine,
                              quorix::sync::kNtsAuthenticatedLine, quorix::sync::kVouchedByRoughtimeLine,
                              quorix::sync::kMeasuredOverHttpsLine, quorix::sync::kHttpsServerTimeLine,
                              quorix::sync::kOutsideMajorityLine, quorix::sync::kSilentAddressesLine,
                              quorix::sync::kUnusableRepliesLine, quorix::sync::log_text::kFreshMeasurementLine,
                              quorix::sync::log_text::kRemeasuredOtherwise,
                              quorix::sync::log_text::kStatedErrorTooLargeLine,
                              quorix::sync::log_text::kStampsContradictLine}) {
    const QString words = QCoreApplication::translate("SyncClock", pattern);
    // Up to whichever placeholder comes first.
    qsizetype first = words.size();
    for (qsizetype at = 0; at + 1 < words.size(); ++at) {
      if (words[at] == u'%' && words[at + 1].isDigit()) {
        first = at;
        break;
      }
    }
    wayPrefixes.append(words.left(first).trimmed());
  }
  const QString bindFailed = QCoreApplication::translate("SyncClock", quorix::sync::kBindFailedLine).trimmed();
  // Where no NTP answer came and the web servers were asked instead, the
  // NTP failure is the way to the outcome, not the outcome.
  const QString fallback =
      QCoreApplication::translate("SyncClock", quorix::sync::kFallingBackToHttps).section(u'%', 0, 0).trimmed();
  qsizetype first = 0;
  for (qsizetype at = 0; at < lines.size(); ++at) {
    if (lines[at].trimmed().startsWith(fallback)) {
      first = at + 1;
    }
  }
  QStringList said;
  for (const QString& line : lines.mid(first)) {
    const QString text = line.trimmed();
    const bool onTheWay = std::ranges::any_of(wayPrefixes, [&text](const QString& prefix) {
      return text.startsWith(prefix);
    });
    if (text.isEmpty() || onTheWay || text == bindFailed) {
      continue;
    }
    said.append(text);
  }
  return said.join(u' ');
}

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
namespace {

constexpr auto kOutcomeNoticeName = "outcomeNotice";

// Gives the notice the notification role, which Qt's own widgets never take.
QAccessibleInterface* OutcomeNoticeAccessible(const QString&, QObject* object) {
  if (object != nullptr && object->isWidgetType() && object->objectName() == kOutcomeNoticeName) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
  }
  return nullptr;
}

}  // namespace
#endif

void AnnounceToScreenReaders(QWidget& window, const QString& text) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QAccessibleAnnouncementEvent announcement(&window, text);
  QAccessible::updateAccessibility(&announcement);
#else
  // Qt before 6.8 has no announcement. The nearest it has that a screen
  // reader speaks by itself: a notification appearing, which Orca reads out
  // by its name and keeps in its list of notifications. The notice is an
  // empty widget of no size, so nothing changes on the screen.
  static const bool installed = [] {
    QAccessible::installFactory(OutcomeNoticeAccessible);
    return true;
  }();
  (void)installed;
  auto* notice = window.findChild<QWidget*>(kOutcomeNoticeName, Qt::FindDirectChildrenOnly);
  if (notice == nullptr) {
    notice = new QWidget(&window);
    notice->setObjectName(kOutcomeNoticeName);
    notice->setGeometry(0, 0, 0, 0);
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Hidden first, so that the same outcome twice is shown, and said, twice.
  notice->hide();
  notice->setAccessibleName(text);
  notice->show();
#endif
}
