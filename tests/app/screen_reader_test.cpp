// What a screen reader gets: names that say what each control is, and each
// attempt's outcome said once.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <string>
#include <vector>

#include "Quorix1.h"
#include "Unit2.h"
#include "log_view.h"
#include "tests/app/form_fixture.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

namespace {

QString AccessibleName(QObject* object) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
  return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

TEST_F(FormFixture, ControlsAreNamedForWhatTheyAreNotWhatTheyHold) {
  ShowAndActivate();
  form1_->ComboBox1->setEditText("127.0.0.1");
  // On Linux a combo box's own name is its text, and its caption comes by
  // the labelled-by relation; the field inside it that takes the typing has
  // the caption for its name.
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(form1_->ComboBox1);
  ASSERT_NE(combo, nullptr);
  bool labelled = false;
  for (const auto& [other, relation] : combo->relations(QAccessible::Label)) {
    labelled = labelled || other->object() == form1_->Label2;
  }
  EXPECT_TRUE(labelled);
  EXPECT_EQ(AccessibleName(form1_->ComboBox1->lineEdit()), "NTP Server");
  EXPECT_EQ(AccessibleName(form1_->Memo1), "ログ");
  EXPECT_EQ(AccessibleName(form2_->Memo1), "ヘルプ");
  EXPECT_EQ(AccessibleName(form1_->Button1), "補正");
}

TEST(AttemptOutcomeTest, IsTheSuccessOrTheErrorWithItsCause) {
  struct Case {
    QStringList lines;
    const char* said;
  };
  for (const Case& c : {
           Case{{"ローカル時刻     Fri Dec 30 19:21:29 2005\n", "NTPサーバ時刻 Fri Dec 30 19:21:34 2005\n",
                 "時刻のずれ +5.500 秒 (±0.006 秒)  往復 0.000 秒  応答 127.0.0.1\n",
                 "\r\nNTPサーバの時刻に同期しました。時計は今 ±0.006 秒以内で正確です"},
                "NTPサーバの時刻に同期しました。時計は今 ±0.006 秒以内で正確です"},
           Case{{"受信ポート番号の指定に失敗\n", "Error: タイムアウトしました\n"}, "Error: タイムアウトしました"},
           Case{{"ローカル時刻     x\n", "NTPサーバ時刻 y\n", "\nError: 時刻の設定に失敗\n",
                 "原因: 認証が取り消されたか、時刻を変更する権限がありません\n"},
                "Error: 時刻の設定に失敗 原因: 認証が取り消されたか、時刻を変更する権限がありません"},
           Case{{"ローカル時刻     x\n", "NTPサーバ時刻 y\n", "NTS で認証された応答です: nts.example\n",
                 "\r\nNTPサーバの時刻に同期しました。時計は今 ±0.012 秒以内で正確です"},
                "NTPサーバの時刻に同期しました。時計は今 ±0.012 秒以内で正確です"},
           Case{{"名前の解決に失敗\n"}, "名前の解決に失敗"},
           // No NTP answer at all, and the time over HTTPS: the NTP failure
           // is the way there.
           Case{{"Error: タイムアウトしました\n", "原因: どのアドレスからも応答がありません。\n",
                 "NTP の応答がどのアドレスからもないため、HTTPS の Web サーバで時刻を測ります: https://a.example\n",
                 "時刻は HTTPS で a.example の Date ヘッダから測りました (1 秒単位の時刻を 9 回読んで幅を絞りました)\n",
                 "ローカル時刻     x\n", "HTTPSサーバ時刻 y\n", "時刻のずれ -3.000 秒 (±0.006 秒)  往復 0.001 秒  応答 127.0.0.21\n",
                 "\r\nNTPサーバの時刻に同期しました。時計は今 ±0.006 秒以内で正確です"},
                "NTPサーバの時刻に同期しました。時計は今 ±0.006 秒以内で正確です"},
           Case{{"Error: タイムアウトしました\n",
                 "NTP の応答がどのアドレスからもないため、HTTPS の Web サーバで時刻を測ります: https://a.example\n",
                 "Error: HTTPS で時刻を得られませんでした\n", "原因: HTTPS のサーバが時間内に応答しませんでした\n"},
                "Error: HTTPS で時刻を得られませんでした 原因: HTTPS のサーバが時間内に応答しませんでした"},
       }) {
    EXPECT_EQ(AttemptOutcome(c.lines), QString::fromUtf8(c.said)) << c.said;
  }
}

TEST_F(FormFixture, EachAttemptsOutcomeIsSaidOnce) {
  quorix::testing::SntpResponder responder;
  responder.SetTransmit(2208988800u + 1135938094u, 0);
  form1_->syncSettings.serverPort = responder.port();
  form1_->syncSettings.localPort = 0;
  form1_->syncSettings.replyTimeLimit = std::chrono::milliseconds(300);
  form1_->syncServices.stepClock = [](quorix::platform::ClockOffset) {
    return quorix::platform::ClockStep::kStepped;
  };
  QStringList said;
  form1_->announce = [&said](QWidget&, const QString& text) { said.append(text); };
  ShowAndActivate();
  form1_->ComboBox1->setEditText("127.0.0.1");

  QTest::mouseClick(form1_->Button1, Qt::LeftButton);
  WaitForAttemptEnd(*form1_);
  ASSERT_EQ(said.size(), 1) << said.join(u'|').toStdString();
  EXPECT_TRUE(quorix::testing::Synchronised(said[0].toStdString()));
  responder.SetMode(quorix::testing::SntpResponder::Mode::kSilent);
  QTest::mouseClick(form1_->Button1, Qt::LeftButton);
  WaitForAttemptEnd(*form1_);
  // The time goes on ticking meanwhile, and is not said.
  form1_->Timer1Timer();
  // The failure with its cause, said once: what to try is part of it.
  ASSERT_EQ(said.size(), 2);
  EXPECT_EQ(said[1].left(said[1].indexOf(' ', 7)), "Error: タイムアウトしました") << said[1].toStdString();
  EXPECT_TRUE(said[1].contains("UDP")) << said[1].toStdString();
}

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
// Qt 6.8 and later hand the outcome over as an announcement; the window
// test under a real accessibility bus sees that. Before 6.8 the outcome
// shows as a notification, which Orca speaks as it shows, by its name.
class NotificationsShown : public QObject {
 public:
  QStringList names;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
      if (accessible != nullptr && accessible->role() == QAccessible::Notification) {
        names.append(accessible->text(QAccessible::Name));
        // Nothing on the screen changes for it.
        EXPECT_TRUE(accessible->rect().isEmpty());
        EXPECT_FALSE(accessible->state().invisible);
      }
    }
    return false;
  }
};

TEST_F(FormFixture, BeforeAnnouncementsAnOutcomeShowsAsANotificationEachTime) {
  ShowAndActivate();
  NotificationsShown shown;
  qApp->installEventFilter(&shown);
  AnnounceToScreenReaders(*form1_, "NTPサーバの時刻に同期しました");
  AnnounceToScreenReaders(*form1_, "NTPサーバの時刻に同期しました");
  AnnounceToScreenReaders(*form1_, "Error: タイムアウトしました");
  qApp->removeEventFilter(&shown);
  // The same outcome twice is said twice.
  EXPECT_EQ(shown.names, (QStringList{"NTPサーバの時刻に同期しました", "NTPサーバの時刻に同期しました",
                                      "Error: タイムアウトしました"}));
}
#endif

}  // namespace
