#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <QComboBox>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/server_list.h"
#include "platform/codepage.h"
#include "questions.h"
#include "log_view.h"
#include "tests/app/form_fixture.h"

namespace {

namespace fs = std::filesystem;

class ServerListWindowTest : public FormFixture {
 protected:
  // Joined on each call, so a test that changes programFolder_ gets the matching path from then
  // on.
  std::string FilePath() const { return programFolder_ + "/sever.dat"; }
  // Binary mode keeps line ends and code page bytes as they are on disk. A file that cannot be
  // opened also gives an empty string, so an empty result alone does not prove that the file
  // exists.
  std::string FileBytes() const {
    std::ifstream in(FilePath(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
  // are on disk before the window reads them.
  void WriteFile(const std::string& bytes) const {
    std::ofstream(FilePath(), std::ios::binary) << bytes;
  }
  // Reads the window form1_ points to at that moment; a second window has to be checked through
  // its own ComboBox1.
  QStringList Entries() const {
    QStringList entries;
    for (int i = 0; i < form1_->ComboBox1->count(); ++i) {
      entries << form1_->ComboBox1->itemText(i);
    }
    return entries;
  }
  // Builds UTF-8 text with CR LF after every entry, the last one included. It can be compared with
  // FileBytes() only while the entries are ASCII, because the file itself is in code page 932.
  std::string EntriesAsFile() const {
    std::string text;
    for (const QString& entry : Entries()) {
      text += entry.toStdString() + "\r\n";
    }
    return text;
  }
};

TEST_F(ServerListWindowTest, FirstStartWritesTheEightDefaults) {
  ShowAndActivate();
  EXPECT_EQ(ServerFilePath, FilePath());
  const QStringList entries = Entries();
  ASSERT_EQ(entries.size(), 8);
  EXPECT_TRUE(std::regex_match(entries[0].toStdString(),
                               std::regex(R"((10|192\.168|172\.(1[6-9]|2\d|3[01]))(\.\d{1,3}){2,3})")))
      << entries[0].toStdString();
  // Starts at 1 because entry 0 is the address checked above; the others have to be host names
  // ending in letters.
  for (int i = 1; i < 8; ++i) {
    EXPECT_TRUE(std::regex_match(entries[i].toStdString(), std::regex(R"([a-z0-9.-]+\.[a-z]+)")))
        << entries[i].toStdString();
    // That server has asked programs not to name it; it is being retired.
    EXPECT_NE(entries[i], "clock.nc.fukuoka-u.ac.jp");
  }
  EXPECT_TRUE(entries.contains("ntp.nict.jp")) << "Japan's national time service";
  EXPECT_EQ(FileBytes(), EntriesAsFile());
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(form1_->ComboBox1->currentText(), entries[0]);
}

TEST_F(ServerListWindowTest, ExistingFileReplacesTheDefaultsAndItsFirstEntryIsSelected) {
  // Mixes a bare LF, a CR LF and a last line without any line end, so the loader has to accept all
  // three. The escaped bytes are the code page 932 form of the second entry expected below.
  WriteFile("127.0.0.1\n\x8E\x9E\x8D\x8F\r\nlast");
  ShowAndActivate();
  EXPECT_EQ(Entries(), QStringList({"127.0.0.1", "時刻", "last"}));
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(form1_->ComboBox1->currentText(), "127.0.0.1");
  EXPECT_EQ(FileBytes(), "127.0.0.1\n\x8E\x9E\x8D\x8F\r\nlast") << "loading writes nothing";
}

TEST_F(ServerListWindowTest, DeletingTheFileBetweenRunsRestoresTheDefaults) {
  ShowAndActivate();
  // Taken from the first start, so the last start is compared with what the program itself wrote.
  const std::string defaults = FileBytes();
  WriteFile("127.0.0.1\r\n");
  CreateForms();
  ShowAndActivate();
  EXPECT_EQ(Entries(), QStringList({"127.0.0.1"}));

  fs::remove(FilePath());
  CreateForms();
  ShowAndActivate();
  EXPECT_EQ(FileBytes(), defaults);
  EXPECT_EQ(Entries().size(), 8);
}

TEST_F(ServerListWindowTest, FileDeletedDuringARunIsWrittenByTheNextChange) {
  ShowAndActivate();
  // The window still holds the eight entries in memory, so the next add has to write those and the
  // new one, not the new one alone.
  fs::remove(FilePath());
  form1_->ComboBox1->setEditText("127.0.0.9");
  QTest::mouseClick(form1_->Button4, Qt::LeftButton);
  EXPECT_EQ(Entries().size(), 9);
  EXPECT_EQ(Entries().back(), "127.0.0.9");
  EXPECT_EQ(FileBytes(), EntriesAsFile());
}

// Nothing that can never work goes into the list: an empty field, or an
// entry already there, which is selected instead. Enter pressed again on
// 追加, which keeps the focus, adds nothing twice.
TEST_F(ServerListWindowTest, AddRefusesAnEmptyFieldAndSelectsAnEntryAlreadyListed) {
  ShowAndActivate();
  const std::string before = FileBytes();
  // The entry at index 2, which is why the selection is expected to move to 2 further down.
  const QString third = Entries()[2];
  form1_->ComboBox1->setEditText("  ");
  QTest::mouseClick(form1_->Button4, Qt::LeftButton);
  EXPECT_EQ(form1_->Memo1->Text(), "追加できません: サーバ名が入力されていません\n\r\n");
  form1_->Memo1->Clear();
  // The leading space shows that the text is trimmed before it is looked up among the entries.
  form1_->ComboBox1->setEditText(" " + third);
  QTest::mouseClick(form1_->Button4, Qt::LeftButton);
  EXPECT_EQ(form1_->Memo1->Text(), "「" + third + "」 はすでに一覧にあります\n\r\n");
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), 2);
  EXPECT_EQ(FileBytes(), before);

  form1_->Memo1->Clear();
  form1_->ComboBox1->setEditText("ntp.example.test");
  // Return goes to the button, not the field. The first press adds the name and the second finds
  // it listed, so the memo holds one message of each kind.
  form1_->Button4->setFocus();
  QTest::keyClick(form1_->Button4, Qt::Key_Return);
  QTest::keyClick(form1_->Button4, Qt::Key_Return);
  EXPECT_EQ(form1_->Memo1->Text(), "サーバ一覧に追加しました: 「ntp.example.test」\n\r\n"
                                   "「ntp.example.test」 はすでに一覧にあります\n\r\n");
  EXPECT_EQ(Entries().size(), 9);
  EXPECT_EQ(Entries().count("ntp.example.test"), 1);
  EXPECT_EQ(FileBytes(), EntriesAsFile());
}

// Names pasted at once are added a line each; a line that could never work
// is named with why, and the rest still go in.
TEST_F(ServerListWindowTest, SeveralPastedLinesAreAddedEachThatIsAnEntry) {
  WriteFile("a\r\n");
  ShowAndActivate();
  // Line by line: x.example is added, the blank line is skipped without a message, bad.example:123
  // is refused for its port, y.example is added, and a is already listed. The refusal and the
  // duplicate are logged in input order, and one message naming both additions comes last.
  form1_->ComboBox1->setEditText("x.example\r\n\nbad.example:123\ny.example\r\na\n");
  QTest::mouseClick(form1_->Button4, Qt::LeftButton);
  EXPECT_EQ(Entries(), QStringList({"a", "x.example", "y.example"}));
  EXPECT_EQ(FileBytes(), "a\r\nx.example\r\ny.example\r\n");
  EXPECT_EQ(form1_->Memo1->Text().toStdString(),
            "追加できません: 「bad.example:123」\n\r\n"
            "原因: このプログラムはいつもポート 123 (UDP) に問い合わせるため、ポート番号は付けられません。"
            "「bad.example」 とだけ入力してください\n\r\n"
            "「a」 はすでに一覧にあります\n\r\n"
            "サーバ一覧に追加しました: 「x.example」、「y.example」\n\r\n");
}

TEST_F(ServerListWindowTest, DeleteRemovesTheSelectedEntryWhateverTheFieldShowsAfterSayingWhich) {
  WriteFile("a\r\nb\r\nc\r\n");
  ShowAndActivate();
  // The refusal runs first because it must leave the list whole; the second pass then deletes "b"
  // from the same three entries.
  for (const bool yes : {false, true}) {
    form1_->ComboBox1->setCurrentIndex(1);
    form1_->ComboBox1->setEditText("127.0.0.5");
    // The real dialog, answered as a user would once it shows.
    QString asked;
    // The click on Button5 does not return while the dialog is open, so the answer has to come
    // from a timer running inside the dialog's own event loop. It polls every 20 ms until a
    // message box is the active modal widget.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        asked = box->text() + "\n" + box->informativeText();
        if (yes) {
          box->button(QMessageBox::Yes)->click();
        } else {
          QTest::keyClick(box, Qt::Key_Escape);
        }
      }
    });
    answer.start();
    form1_->Button5->click();
    answer.stop();
    EXPECT_EQ(asked, "一覧で選ばれている「b」を削除しますか?\n"
                     "入力欄に表示されている「127.0.0.5」ではなく、選ばれている項目が削除されます。");
    if (!yes) {
      EXPECT_EQ(Entries(), QStringList({"a", "b", "c"}));
      EXPECT_EQ(FileBytes(), "a\r\nb\r\nc\r\n");
      EXPECT_EQ(form1_->ComboBox1->currentText(), "127.0.0.5");
    }
  }
  EXPECT_EQ(Entries(), QStringList({"a", "c"}));
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(form1_->ComboBox1->currentText(), "a");
  EXPECT_EQ(FileBytes(), "a\r\nc\r\n");
}

TEST_F(ServerListWindowTest, DeleteWithNothingSelectedSavesTheListAndSelectsTheFirst) {
  WriteFile("a\nb\n");
  ShowAndActivate();
  form1_->ComboBox1->setCurrentIndex(-1);
  form1_->ComboBox1->setEditText("typed");
  QTest::mouseClick(form1_->Button5, Qt::LeftButton);
  EXPECT_EQ(Entries(), QStringList({"a", "b"}));
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(form1_->ComboBox1->currentText(), "a");
  // Saved as it was read, its line ends too.
  EXPECT_EQ(FileBytes(), "a\nb\n");
}

// The entry added is the one the user sees: selected, so that the next
// 削除 takes it, not another one.
TEST_F(ServerListWindowTest, TheEntryAddedIsSelectedSoDeleteTakesIt) {
  WriteFile("a\r\nb\r\n");
  ShowAndActivate();
  form1_->ComboBox1->setEditText("new");
  QTest::mouseClick(form1_->Button4, Qt::LeftButton);
  EXPECT_EQ(Entries(), QStringList({"a", "b", "new"}));
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), 2);
  EXPECT_EQ(form1_->ComboBox1->currentText(), "new");
  EXPECT_EQ(FileBytes(), "a\r\nb\r\nnew\r\n");

  bool asked = false;
  form1_->confirmDelete = [&asked](QWidget&, const QString&, const QString&) { return asked = true; };
  QTest::mouseClick(form1_->Button5, Qt::LeftButton);
  EXPECT_FALSE(asked);
  EXPECT_EQ(Entries(), QStringList({"a", "b"}));
  EXPECT_EQ(FileBytes(), "a\r\nb\r\n");
}

// A paste of several lines is quoted on one line in the delete question.
TEST(DeleteQuestionTest, ShowsTheFieldOnOneLine) {
  EXPECT_EQ(OneLine("ntp.a\r\nntp.b\nntp.c\r"), "ntp.a ntp.b ntp.c ");
  EXPECT_EQ(OneLine("ntp.a"), "ntp.a");
}

TEST_F(ServerListWindowTest, AddSavesTheEntryAsAClickReadsItAndRefusesControlCharacters) {
  // One typed text and its outcome. Either saved or logged is set and the other is nullptr; the
  // loop branches on saved and reads logged only for a refusal.
  struct Case {
    const char* typed;
    const char* saved;    // nullptr: refused
    const char* logged;   // the log line a refusal writes
  };
  const Case cases[] = {
      {" 127.0.0.1\t", "127.0.0.1", nullptr},
      {"１２７．０．０．１", "127.0.0.1", nullptr},
      {"\u3000ｎｔｐ．ｎｉｃｔ．ｊｐ\u3000", "ntp.nict.jp", nullptr},
      // A name copied with its line end is what the user meant.
      {"ntp.nict.jp\n", "ntp.nict.jp", nullptr},
      // Refused where a click would refuse it, in the click's words.
      {"b\tc", nullptr, "追加できません: 「b\tc」\n\r\n原因: サーバ名にタブ (U+0009) が含まれています\n\r\n"},
      {"b\x7F" "c", nullptr,
       "追加できません: 「b\x7F" "c」\n\r\n原因: サーバ名に制御文字 (U+007F) が含まれています\n\r\n"},
      // The file keeps code page 932: "?" on disk would name another host.
      {"\U0001F600time.example", nullptr,
       "追加できません: 「\U0001F600」 (U+1F600) はサーバ一覧のファイル (コードページ 932) に保存できません\n\r\n"},
      {"שעון.example", nullptr,
       "追加できません: 「ש」 (U+05E9)、「ע」 (U+05E2)、「ו」 (U+05D5)、「ן」 (U+05DF) はサーバ一覧のファイル "
       "(コードページ 932) に保存できません\n\r\n"},
      {"時刻.example", "時刻.example", nullptr},
  };
  for (const Case& c : cases) {
    // Every case starts from the same one-entry file and new forms, so neither the list nor the
    // memo carries anything over from the case before.
    WriteFile("a\r\n");
    CreateForms();
    ShowAndActivate();
    form1_->ComboBox1->setEditText(QString::fromUtf8(c.typed));
    QTest::mouseClick(form1_->Button4, Qt::LeftButton);
    if (c.saved != nullptr) {
      EXPECT_EQ(Entries(), QStringList({"a", c.saved})) << c.typed;
      // The expected bytes go through the code page conversion, since a name such as 時刻.example
      // differs on disk from its UTF-8 form.
      EXPECT_EQ(FileBytes(), "a\r\n" + quorix::platform::Utf8ToCp932(c.saved) + "\r\n") << c.typed;
      EXPECT_EQ(form1_->ComboBox1->currentText(), c.saved) << c.typed;
      EXPECT_EQ(form1_->Memo1->Text().toStdString(),
                std::string("サーバ一覧に追加しました: 「") + c.saved + "」\n\r\n")
          << c.typed;
    } else {
      EXPECT_EQ(Entries(), QStringList({"a"})) << c.typed;
      EXPECT_EQ(FileBytes(), "a\r\n") << c.typed;
      EXPECT_EQ(form1_->Memo1->Text().toStdString(), c.logged) << c.typed;
    }
  }
}

TEST_F(ServerListWindowTest, TwoWindowsKeepEachOthersChanges) {
  WriteFile("a\r\nb\r\n");
  ShowAndActivate();
  TForm1 other;
  // Has to be set before show(), so that this window loads the same file as form1_.
  other.programFolder = [this] { return programFolder_; };
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  const auto add = [](TForm1& window, const char* text) {
    window.ComboBox1->setEditText(text);
    window.Button4->click();
  };
  add(*form1_, "x");
  // This window loaded the list before "x" was added. Writing its own copy plus "y" would lose
  // "x", so the add has to start from the file's current contents.
  add(other, "y");
  EXPECT_EQ(FileBytes(), "a\r\nb\r\nx\r\ny\r\n");
  // Each change shows the list as the file holds it.
  EXPECT_EQ(other.ComboBox1->count(), 4);
  form1_->ComboBox1->setCurrentIndex(0);  // "a", in the field too
  form1_->Button5->click();
  EXPECT_EQ(FileBytes(), "b\r\nx\r\ny\r\n");
  EXPECT_EQ(Entries(), QStringList({"b", "x", "y"}));
  // Its list is still a, b, x, y, while the file now holds b, x, y. The delete has to go by name:
  // removing position 2 from the file would take "y" instead of "x".
  other.ComboBox1->setCurrentIndex(2);  // "x" in the other window's older list
  other.Button5->click();
  EXPECT_EQ(FileBytes(), "b\r\ny\r\n");
  EXPECT_EQ(other.ComboBox1->count(), 2);
}

TEST_F(ServerListWindowTest, DeletingTheLastEntryLeavesAnEmptyFileAndTheNextStartSaysHowToGetTheListBack) {
  WriteFile("only\r\n");
  ShowAndActivate();
  QTest::mouseClick(form1_->Button5, Qt::LeftButton);
  EXPECT_TRUE(Entries().isEmpty());
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), -1);
  // A missing file would read as empty too; the restart below tells them apart, as it reports an
  // empty list where a missing file would bring the defaults back.
  EXPECT_EQ(FileBytes(), "");
  EXPECT_EQ(form1_->Memo1->Text(), "サーバ一覧から削除しました: 「only」\n\r\n");
  CreateForms();
  ShowAndActivate();
  EXPECT_EQ(form1_->Memo1->Text().toStdString(), "サーバ一覧は空です。最初の一覧に戻すには、ファイル " + FilePath() +
                                                     " を消してから起動し直してください\n\r\n");
}

TEST_F(ServerListWindowTest, UnwritableFolderShowsTheErrorAndLeavesTheFirstEntryUnselected) {
  // A program folder that cannot be written sends the list to the user's
  // config folder, and that one cannot be made either.
  programFolder_ = folder_.path().toStdString() + "/no-such-folder";
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  // Folders cannot be created under /proc, even by root, so the fallback fails whatever rights the
  // test runs with.
  qputenv("XDG_CONFIG_HOME", "/proc/no-such-folder");
  const QString initialText = form1_->ComboBox1->currentText();
  ShowAndActivate();
  // Put back before the first ASSERT, which could leave the test early and pass the changed
  // variable on to later tests.
  qputenv("XDG_CONFIG_HOME", savedConfig);

  // An ASSERT, because the lines below index the first box. The count is cumulative: the failed
  // add brings it to 2 and the failed delete to 3.
  ASSERT_EQ(errorBoxes_.size(), 1u);
  EXPECT_EQ(errorBoxes_[0].text.toStdString(),
            "ファイル /proc/no-such-folder/quorix/sever.dat を作成できません.");
  EXPECT_EQ(errorBoxes_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(form1_->ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form1_->ComboBox1->currentText(), initialText);
  EXPECT_EQ(Entries().size(), 8);
  // The steps before the list still ran.
  EXPECT_EQ(form1_->pos(), QPoint(300, 170));
  EXPECT_EQ(form1_->Memo1->Text(), "");

  // A later add fails the same way: the drop-down shows only what the file
  // could hold, and the text typed stays in the field.
  const QStringList shown = Entries();
  form1_->ComboBox1->setEditText("ntp.example.test");
  QTest::mouseClick(form1_->Button4, Qt::LeftButton);
  EXPECT_EQ(errorBoxes_.size(), 2u);
  EXPECT_EQ(Entries(), shown);
  EXPECT_EQ(form1_->ComboBox1->currentText(), "ntp.example.test");
  // And a delete that cannot be saved takes nothing away.
  form1_->ComboBox1->setCurrentIndex(0);
  QTest::mouseClick(form1_->Button5, Qt::LeftButton);
  EXPECT_EQ(errorBoxes_.size(), 3u);
  EXPECT_EQ(Entries(), shown);
}

}  // namespace
