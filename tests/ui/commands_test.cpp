// SPDX-License-Identifier: GPL-3.0-or-later
// The seventeen command buttons: each reads its boxes when pressed, logs its
// frame under the selected protocol variant, and writes it to an open port.
#include "protocol/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSlider>
#include <chrono>
#include <map>
#include <vector>

#include "protocol/cp1251.h"
#include "protocol/fields.h"
#include "ui_support.h"

namespace brevikon::test {
namespace {

// Presses the window's buttons and compares the newest log line with what ExpectedLine makes of a
// plain frame body and a variant number. The frames from the initial contents are checked under
// five variant values, while the tests that fill boxes first rely on variant 1, which is selected
// at start-up. PortTest puts a pseudo-terminal behind ComPort1 and compares the bytes that arrive
// there too. The helpers act on the form built by the base fixture, so its SetUp has to run before
// them.
struct ButtonCase {
    const char* button;
    const char* body;  // with the boxes' initial contents
};

// bDT is left out because its body depends on the clock; it has a test of its own. The 0F after
// the colon is the 15 in eAddr written in hex, and bSetCfg repeats it from eCfgAddr, followed by
// eCfgMode as 00.
const std::vector<ButtonCase> kInitialBodies = {
    {"bRNUM", ":0Frn0=0"},     {"bEENUM", ":0Feen0=0"},   {"bNVNUM", ":0Fnvn0=0"},
    {"bEECONST", ":0Feec0=0"}, {"bRNG", ":0Frng0"},       {"bEENG", ":0Feeng0"},
    {"bNVNG", ":0Fnvng0"},     {"bEECONSTG", ":0Feecg0"}, {"bRSTR", ":0Frs0=0,0"},
    {"bRSTRS", ":0Frss0=0,0"}, {"bNVSTR", ":0Fnvs0=0,0"}, {"bEESTR", ":0Fees0=0,0"},
    {"bMode", ":0Fmode=0"},    {"bBright", ":0Fbr=auto"}, {"bSetCfg", ":0Fcfg=0F00"},
    {"bR", ":0Freboot"},
};

class CommandTest : public FormTest {
  protected:
    // Picks item `index` from the dropped-down list with the keyboard, or,
    // for -1, types text that is no item.
    void SelectVariant(int index) {
        // For -1 the typed text replaces the whole entry, matches no item and must leave
        // CurrentProto at -1. For an item, setCurrentIndex on the popup's list only moves the
        // highlight; the Return key is what chooses it.
        QComboBox* cb = form->cbProto;
        if (index < 0) {
            cb->setFocus();
            cb->lineEdit()->selectAll();
            TypeText(QStringLiteral("abc"));
        } else {
            cb->showPopup();
            QAbstractItemView* list = cb->view();
            list->setCurrentIndex(cb->model()->index(index, 0));
            SendKey(list, Qt::Key_Return);
            QApplication::processEvents();
        }
        // A fatal assertion leaves this helper only. The calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(CurrentProto, index);
    }

    void Click(const char* button) {
        auto* b = Control<QPushButton>(button);
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }

    // setText replaces the whole content and emits textChanged but not textEdited, so this is not
    // quite the same as typing.
    void SetBox(const char* name, const char* text) {
        auto* e = Control<QLineEdit>(name);
        ASSERT_NE(e, nullptr) << name;
        e->setText(U(text));
    }

    // Only direct children of the form are taken, which leaves out the line edit inside the
    // editable cbProto.
    std::map<QString, QString> BoxTexts() const {
        std::map<QString, QString> texts;
        for (QLineEdit* e : form->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
            texts[e->objectName()] = e->text();
        }
        return texts;
    }
};

class EveryVariant : public CommandTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryVariant, EachButtonLogsItsFrameFromTheInitialContents) {
    const int proto = GetParam();
    SelectVariant(proto);
    const auto boxesBefore = BoxTexts();
    for (const ButtonCase& c : kInitialBodies) {
        SCOPED_TRACE(c.button);
        // Comparing the count as well catches a button that logs nothing, where the last line
        // would be a leftover, and one that logs twice.
        const auto before = LogLines().size();
        Click(c.button);
        ASSERT_EQ(LogLines().size(), before + 1);
        EXPECT_EQ(LastLogLine().toStdString(), ExpectedLine(c.body, proto));
    }
    // No command changes a box or the slider.
    EXPECT_EQ(BoxTexts(), boxesBefore);
    // 101 is the start position, the one that bBright sends as "auto"; 0, 50 and 100 go out as
    // numbers.
    EXPECT_EQ(form->tbBright->value(), 101);
}

// The clock's value lies between readings taken just before and after the
// press; the trailer is computed over the digits that were sent.
TEST_P(EveryVariant, DateAndTimeFrameCarriesTheClockOfThePress) {
    const int proto = GetParam();
    SelectVariant(proto);
    const std::uint32_t before = ClockValue(LocalTimeNow());
    Click("bDT");
    const std::uint32_t after = ClockValue(LocalTimeNow());

    const QString line = LastLogLine();
    // The trailer is optional here so that one pattern serves all the variants; whether it is
    // present and correct is settled by the ExpectedLine comparison at the end.
    static const QRegularExpression shape(
        QStringLiteral("^:0Fdt=([0-9A-F]{8})(\\*[0-9A-F]+)?\\[0D\\]$"));
    const auto m = shape.match(line);
    ASSERT_TRUE(m.hasMatch()) << qPrintable(line);
    const std::uint32_t value = m.captured(1).toUInt(nullptr, 16);
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
    EXPECT_EQ(line.toStdString(), ExpectedLine(":0Fdt=" + m.captured(1).toStdString(), proto));
}

// 0 to 3 are positions in the list, -1 is typed text that matches none of them.
INSTANTIATE_TEST_SUITE_P(Variants, EveryVariant, ::testing::Values(0, 1, 2, 3, -1));

// One press: the texts and slider position to set, the button, and the frame body expected without
// its trailer.
struct ReadCase {
    std::vector<std::pair<const char*, const char*>> boxes;  // texts typed first
    int bright;                                              // slider position
    const char* button;
    const char* body;
};

// Each handler reads its own boxes, afresh at every press.
TEST_F(CommandTest, HandlersReadTheirOwnBoxes) {
    // Addresses are hex with at least two digits: 300 gives 12C, an empty box 00. In "  -1x" the
    // blanks are skipped and reading stops at x, so -1 appears as the 32-bit FFFFFFFF. Index and
    // value boxes stay decimal, as in "rn-5=100000". In string values ':' becomes "#." and '*'
    // becomes "#+", while '=' and '#' pass unchanged, so "T=12:30*5" becomes "T=12#.30#+5".
    const std::vector<ReadCase> cases = {
        {{{"eRNUM", "3"}, {"eRNUMval", "42"}}, 101, "bRNUM", ":0Frn3=42"},
        {{{"eRNUM", "-5"}, {"eRNUMval", "100000"}}, 101, "bRNUM", ":0Frn-5=100000"},
        {{{"eEENUM", "1"}, {"eEENUMval", "2"}}, 101, "bEENUM", ":0Feen1=2"},
        {{{"eNVNUM", "3"}, {"eNVNUMval", "4"}}, 101, "bNVNUM", ":0Fnvn3=4"},
        {{{"eEECONST", "5"}, {"eEECONSTval", "6"}}, 101, "bEECONST", ":0Feec5=6"},
        {{{"eRNUM", "7"}, {"eRNUMval", "99"}}, 101, "bRNG", ":0Frng7"},
        {{{"eEENUM", "8"}, {"eEENUMval", "99"}}, 101, "bEENG", ":0Feeng8"},
        {{{"eNVNUM", "9"}, {"eNVNUMval", "99"}}, 101, "bNVNG", ":0Fnvng9"},
        {{{"eEECONST", "10"}, {"eEECONSTval", "99"}}, 101, "bEECONSTG", ":0Feecg10"},
        {{{"eRSTR", "2"}, {"eRSTRprf", "1"}, {"eRSTRval", "T=12:30*5"}},
         101,
         "bRSTR",
         ":0Frs2=1,T=12#.30#+5"},
        {{{"eRSTRS", "3"}, {"eRSTRSprf", "4"}, {"eRSTRSval", "a#b"}},
         101,
         "bRSTRS",
         ":0Frss3=4,a#b"},
        {{{"eNVSTR", "5"}, {"eNVSTRprf", "6"}, {"eNVSTRval", "x y"}},
         101,
         "bNVSTR",
         ":0Fnvs5=6,x y"},
        {{{"eEESTR", "7"}, {"eEESTRprf", "8"}, {"eEESTRval", ""}}, 101, "bEESTR", ":0Fees7=8,"},
        {{{"eAddr", "255"}, {"eMode", "3"}}, 101, "bMode", ":FFmode=3"},
        {{{"eCfgAddr", "1"}, {"eCfgMode", "2"}}, 101, "bSetCfg", ":0Fcfg=0102"},
        {{{"eCfgAddr", "256"}, {"eCfgMode", "-1"}}, 101, "bSetCfg", ":0Fcfg=100FFFFFFFF"},
        {{{"eAddr", "300"}}, 101, "bR", ":12Creboot"},
        {{{"eAddr", ""}}, 101, "bR", ":00reboot"},
        {{{"eAddr", "  -1x"}}, 101, "bR", ":FFFFFFFFreboot"},
        {{}, 50, "bBright", ":0Fbr=50"},
        {{}, 100, "bBright", ":0Fbr=100"},
        {{}, 0, "bBright", ":0Fbr=0"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.body);
        // Cases change the address, so it is put back to 15 each time. The other boxes keep the
        // texts of earlier cases, which would show up in a frame if a handler read a box that is
        // not its own.
        SetBox("eAddr", "15");
        for (const auto& [name, text] : c.boxes) SetBox(name, text);
        form->tbBright->setValue(c.bright);
        Click(c.button);
        EXPECT_EQ(LastLogLine().toStdString(), ExpectedLine(c.body, 1));
        // Pressed again with the same contents: the same frame again.
        Click(c.button);
        EXPECT_EQ(LastLogLine().toStdString(), ExpectedLine(c.body, 1));
        // Reading must not tidy up a box: "  -1x" has to stand there unchanged after the press.
        for (const auto& [name, text] : c.boxes)
            EXPECT_EQ(Control<QLineEdit>(name)->text(), U(text));
    }
}

// Cyrillic typed into a text box leaves as Windows-1251 bytes, the checksum
// runs over those bytes, and the log shows the letters again.
TEST_F(CommandTest, CyrillicTextGoesOutAsWindows1251) {
    SetBox("eRSTRval", "Привет");
    Click("bRSTR");
    // One byte for each of the six letters; in UTF-8 they would take twelve.
    const std::string cp1251Body = ":0Frs0=0,\xCF\xF0\xE8\xE2\xE5\xF2";
    const std::string cp1251Line = ExpectedLine(cp1251Body, 1);
    EXPECT_EQ(LastLogLine(), QString::fromStdString(Cp1251ToUtf8(cp1251Line)));
    EXPECT_TRUE(LastLogLine().startsWith(U(":0Frs0=0,Привет*")));

    // The same frame is built without the window, from the numbers the boxes hold: address 15,
    // index 0 and profile 0.
    const std::string body = TextBody(Command::RSTR, 15, 0, 0, Utf8ToCp1251("Привет"));
    EXPECT_EQ(body, cp1251Body);
    // The log shows the carriage return as the four characters "[0D]", while the wire carries a
    // single byte. Dropping four characters and adding "\r" turns one form into the other.
    EXPECT_EQ(CompleteFrame(body, CurrentProto).wire,
              cp1251Line.substr(0, cp1251Line.size() - 4) + "\r");
}

// The boxes take text of any length: nothing typed or pasted is cut off,
// and a text command sends all of it.
TEST_F(CommandTest, BoxesTakeTextOfAnyLength) {
    // Well above 32767, QLineEdit's default maximum length, at which both setText and insert would
    // cut the text.
    const QString longText(100000, QLatin1Char('7'));
    for (QLineEdit* e : form->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(e->objectName().toStdString());
        e->setText(longText);
        EXPECT_EQ(e->text().size(), longText.size());
        e->setText(QString());
        e->insert(longText);
        EXPECT_EQ(e->text().size(), longText.size());
    }
    // The loop left the long text in every box, so the numeric ones need small values again before
    // the press; eRSTRval keeps its 100000 digits.
    SetBox("eAddr", "15");
    SetBox("eRSTR", "0");
    SetBox("eRSTRprf", "0");
    Click("bRSTR");
    EXPECT_EQ(LastLogLine().toStdString(),
              ExpectedLine(":0Frs0=0," + longText.toStdString(), 1));
}

// A pseudo-terminal stands for the board: what the window writes through
// the open port arrives there byte for byte.
class PortTest : public CommandTest {
  protected:
    // The base SetUp comes first because the form is used here. grantpt and unlockpt must precede
    // any opening of the other end, which happens only when bOpen is pressed.
    void SetUp() override {
        CommandTest::SetUp();
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        form->ComPort1.SetPort(ptsname(master_));
    }
    // The form goes first, so that its port is closed while the master side still exists.
    void TearDown() override {
        form.reset();
        if (master_ >= 0) close(master_);
        CommandTest::TearDown();
    }

    // Gathers pieces until the expected count is reached or five seconds have passed. A frame that
    // never comes thus gives a short string and a failed comparison instead of a hang.
    std::string ReadBoard(std::size_t expected) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Stays -1 if the terminal could not be opened, and TearDown then skips the close.
    int master_ = -1;
};

// The first frame is 12 characters plus the carriage return, hence 13 bytes. The same button opens
// and closes the port, so its second press disconnects, and the frame after that is looked for in
// the log alone.
TEST_F(PortTest, OpenPortReceivesTheWireTextOfEachFrame) {
    Click("bOpen");
    ASSERT_TRUE(form->ComPort1.Connected());

    SetBox("eRNUM", "3");
    SetBox("eRNUMval", "42");
    Click("bRNUM");
    EXPECT_EQ(ReadBoard(13), ":0Frn3=42*90\r");
    EXPECT_EQ(LastLogLine(), QStringLiteral(":0Frn3=42*90[0D]"));

    SetBox("eRSTRval", "Привет");
    Click("bRSTR");
    const std::string line = ExpectedLine(":0Frs0=0,\xCF\xF0\xE8\xE2\xE5\xF2", 1);
    const std::string wire = line.substr(0, line.size() - 4) + "\r";
    EXPECT_EQ(ReadBoard(wire.size()), wire);

    Click("bOpen");
    EXPECT_FALSE(form->ComPort1.Connected());
    Click("bR");  // closed: logged only
    EXPECT_EQ(LastLogLine().toStdString(), ExpectedLine(":0Freboot", 1));
}

}  // namespace
}  // namespace brevikon::test
