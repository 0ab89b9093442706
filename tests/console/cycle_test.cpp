// The 10 ms cycle: what each tick shows, reads, decides and sends.
#include <QTest>

#include "tests/console/window_fixture.h"

namespace varnel::test {
namespace {

using namespace std::chrono_literals;

// With no board, each table row's codes are set straight into the form, and one tick must show
// that row's picture (its name taken from the second character on) and its four turn and ramp
// captions; Command5 keeps one caption in every state.
TEST_F(ConsoleWindow, EachStateShowsItsPictureAndCaptions) {
    start(BoardOn::None);
    for (const DisplayRow& row : kDisplayTable) {
        setState(row.giro, row.rampa);
        form->Timer1_Timer();
        SCOPED_TRACE(row.picture);
        EXPECT_TRUE(shows(QString::fromUtf8(row.picture + 1)));
        EXPECT_EQ(form->Command3->text().toStdString(), row.command3);
        EXPECT_EQ(form->Command4->text().toStdString(), row.command4);
        EXPECT_EQ(form->Command1->text().toStdString(), row.command1);
        EXPECT_EQ(form->Command2->text().toStdString(), row.command2);
        EXPECT_EQ(form->Command5->text(), "Parar TODO");
    }
    // A pair in no row changes nothing and opens no file.
    const QImage before = form->Picture1->pixmap().toImage();
    // With torre.jpg gone, a tick that tried to load that file would write a line to errors, which
    // the last check requires to be empty.
    ASSERT_TRUE(QFile::remove(picture("torre.jpg")));
    setState(18, 3);
    form->Timer1_Timer();
    EXPECT_EQ(form->Picture1->pixmap().toImage(), before);
    EXPECT_EQ(form->Command3->text(), "Girar Izquierda");
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

// The designed captions read "Giro Izquierda" and "Giro Derecha"; in state (0,0) the first tick
// writes "Girar Izquierda" and "Girar Derecha" over them, while the ramp captions come out as
// designed.
TEST_F(ConsoleWindow, FirstTickReplacesTheTurnButtonsDesignCaptions) {
    start();
    form->Timer1_Timer();
    EXPECT_EQ(form->Command3->text(), "Girar Izquierda");
    EXPECT_EQ(form->Command4->text(), "Girar Derecha");
    EXPECT_EQ(form->Command1->text(), "Subir Rampa");
    EXPECT_EQ(form->Command2->text(), "Bajar Rampa");
}

TEST_F(ConsoleWindow, PictureIsReadFromDiskOnEveryTick) {
    start(BoardOn::None);
    form->Timer1_Timer();
    EXPECT_TRUE(shows("torre.jpg"));
    ASSERT_TRUE(QFile::remove(picture("torre.jpg")));
    // The state stays at (0,0), so only a fresh read of torre.jpg from disk can make the next tick
    // show the bytes of abj.jpg.
    ASSERT_TRUE(QFile::copy(picture("abj.jpg"), picture("torre.jpg")));
    form->Timer1_Timer();
    EXPECT_TRUE(shows("abj.jpg")) << "a file replaced on disk shows from the next tick";
}

TEST_F(ConsoleWindow, EachTickReadsThenSendsAndRulesReachTheLineAtOnceAndTheScreenNext) {
    start();
    // Input 0x05 makes the rules set Giro 1 and Rampa 34, so the same tick, after reading the
    // input, sends 1 + 34 = 35, while the screen still shows the codes from before the rules ran.
    board.setInput(0x05);
    form->Timer1_Timer();
    EXPECT_EQ(board.line(), inputLine(0x05) + commandLine(35)) << "rule applied in the same tick";
    EXPECT_EQ(form->Command4->text(), "Girar Derecha") << "but the screen shows it a tick later";
    EXPECT_TRUE(shows("torre.jpg"));
    form->Timer1_Timer();
    EXPECT_EQ(form->Command4->text(), "Parar Giro");
    EXPECT_EQ(form->Command1->text(), "Parar Rampa");
    // dchaarr.jpg is the picture of state (1,34), drawn by the second tick from the codes the
    // first one left.
    EXPECT_TRUE(shows("dchaarr.jpg"));
    // Back to 0: the codes stay with the buttons.
    board.setInput(0x00);
    board.clearRecords();
    form->Timer1_Timer();
    // Input 0 does not clear the codes, so 35 goes out again until Command5 sets both codes to 0.
    EXPECT_EQ(board.line(), inputLine(0x00) + commandLine(35));
    QTest::mouseClick(form->Command5, Qt::LeftButton);
    board.clearRecords();
    form->Timer1_Timer();
    EXPECT_EQ(board.line(), inputLine(0x00) + commandLine(0));
}

TEST_F(ConsoleWindow, RulesOverrideAButtonOnTheNextTickAndAFailedReadKeepsTheLastValue) {
    start();
    board.setInput(0x02);
    form->Timer1_Timer();
    // Input 0x02 makes the rules set Giro 17.
    ASSERT_EQ(form->torre().Giro, 17);
    // The board stops answering: reads fail, value 2 goes on acting.
    board.setInput(0x00);
    board.setSilent(true);
    board.clearRecords();
    form->Timer1_Timer();
    EXPECT_EQ(form->link().Entradas(), 2);
    board.setSilent(false);
    board.setInput(0x02);
    board.clearRecords();
    QTest::mouseClick(form->Command4, Qt::LeftButton);
    // Command4 in state (17,0) sets Giro 1, and its click handler sends 1 + 0 = 0x01; the next
    // tick reads 0x02 again, and its rule puts Giro back to 17 and sends 0x11 = 17.
    EXPECT_EQ(board.commands(), std::vector<unsigned char>{0x01}) << "the press is sent at once";
    form->Timer1_Timer();
    EXPECT_EQ(board.commands(), (std::vector<unsigned char>{0x01, 0x11}))
        << "and the next tick sets the turn back";
}

TEST_F(ConsoleWindow, SilentBoardCostsOneWaitPerHandshakeAndTheCycleResumes) {
    start();
    board.setInput(0x08);
    form->Timer1_Timer();
    board.setSilent(true);
    board.clearRecords();
    form->Timer1_Timer();
    // Each of the tick's two handshakes puts out its header once and, unanswered, is given up
    // after one wait: no header is repeated and no command byte follows either of them.
    EXPECT_EQ(board.received(), bytes({0xCC, 0xAA}));
    // Input 0x08 made the rules set Rampa 34 on the answered tick before.
    EXPECT_EQ(form->torre().Rampa, 34) << "value 8 still acts";
    board.setSilent(false);
    board.clearRecords();
    form->Timer1_Timer();
    EXPECT_EQ(board.line(), inputLine(0x08) + commandLine(34));
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

TEST_F(ConsoleWindow, BoardThatStopsAnsweringIsToldOnceAndSoIsItsReturn) {
    start();
    form->Timer1_Timer();
    board.setSilent(true);
    const std::string lost = "VARNEL: cycle (Timer1_Timer): the board on serial port 1 (" +
                             board.path() +
                             ") stopped acknowledging; the motors may not follow the console\n";
    // The first tick was answered, so the count of unanswered ticks starts with the first silent
    // one; one fewer than kTicksToLost stays under the threshold.
    for (int i = 0; i < BoardWatch::kTicksToLost - 1; ++i) form->Timer1_Timer();
    EXPECT_EQ(errors.str(), "") << "a missed tick or two is not a lost board";
    // Three more silent ticks pass the threshold, yet only one line is written; after that, three
    // answered ticks bring exactly one line that tells of the return.
    for (int i = 0; i < 3; ++i) form->Timer1_Timer();
    EXPECT_EQ(errors.str(), lost);
    board.setSilent(false);
    for (int i = 0; i < 3; ++i) form->Timer1_Timer();
    EXPECT_EQ(errors.str(), lost + "VARNEL: cycle (Timer1_Timer): the board on serial port 1 (" +
                                board.path() + ") acknowledges again\n");
}

TEST_F(ConsoleWindow, MissingPictureIsReportedOnceAndTheTickGoesOn) {
    start();
    form->Timer1_Timer();
    const QString shown = picture("torre.jpg");
    ASSERT_TRUE(QFile::remove(shown));
    board.setInput(0x01);
    board.clearRecords();
    // Input 0x01 makes the rules set Giro 1, so each tick sends 0 + 1 = 0x01 even while a picture
    // fails to load, and the failed load writes a single line across the three ticks.
    for (int i = 0; i < 3; ++i) form->Timer1_Timer();
    EXPECT_EQ(errors.str(),
              "VARNEL: cycle (Timer1_Timer): cannot load picture " + shown.toStdString() + "\n");
    EXPECT_EQ(board.commands(), (std::vector<unsigned char>{0x01, 0x01, 0x01}))
        << "the rules and the resend still run";
    // Ticks one and two found (0,0) and no picture; the third shows dcha.jpg.
    EXPECT_TRUE(shows("dcha.jpg"));
    EXPECT_EQ(form->Command4->text(), "Parar Giro");
}

// In every state, a picture that is missing or not a picture leaves the box empty, never with
// the picture of the state before, and the captions still say what each button will do. The
// picture shows again on the tick after it is back.
TEST_F(ConsoleWindow, UnloadablePictureClearsTheBoxAndTheCaptionsFollowTheState) {
    start(BoardOn::None);
    // For every row, the picture is made unloadable in two ways: first by moving the file away,
    // then by writing a text file under its name.
    for (const DisplayRow& row : kDisplayTable) {
        for (const bool corrupt : {false, true}) {
            const QString name = QString::fromUtf8(row.picture + 1);
            SCOPED_TRACE(name.toStdString() + (corrupt ? ", not a picture" : ", missing"));
            // Another state first, with its picture and captions on show.
            const DisplayRow& before =
                &row == &kDisplayTable.front() ? kDisplayTable.back() : kDisplayTable.front();
            setState(before.giro, before.rampa);
            form->Timer1_Timer();
            ASSERT_TRUE(shows(QString::fromUtf8(before.picture + 1)));

            const QString saved = picture("saved.jpg");
            // The real picture is kept as saved.jpg and renamed back afterwards, so the next round
            // and the later rows find it.
            ASSERT_TRUE(QFile::rename(picture(name), saved));
            if (corrupt) {
                QFile bad(picture(name));
                ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
                bad.write("not a picture");
            }
            // Cleared so that the tick under test must write exactly one line.
            errors.str("");
            setState(row.giro, row.rampa);
            form->Timer1_Timer();
            EXPECT_TRUE(form->Picture1->pixmap().isNull()) << "the box keeps another picture";
            EXPECT_EQ(form->Command3->text().toStdString(), row.command3);
            EXPECT_EQ(form->Command4->text().toStdString(), row.command4);
            EXPECT_EQ(form->Command1->text().toStdString(), row.command1);
            EXPECT_EQ(form->Command2->text().toStdString(), row.command2);
            EXPECT_EQ(errors.str(), "VARNEL: cycle (Timer1_Timer): cannot load picture " +
                                        picture(name).toStdString() + "\n");

            // Only the corrupt round leaves a file here to remove, so the result is not checked.
            QFile::remove(picture(name));
            ASSERT_TRUE(QFile::rename(saved, picture(name)));
            form->Timer1_Timer();
            EXPECT_TRUE(shows(name)) << "tried again on the next tick";
        }
    }
}

TEST_F(ConsoleWindow, TheTimerDrivesTheCycleOnItsOwn) {
    start();
    board.setInput(0x09);
    form->Timer1->start();
    // Polls every 10 ms, for at most 2 s, until the board has seen five commands, all of them sent
    // by ticks that Timer1 fires on its own.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (board.commands().size() < 5 && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(10);
    ASSERT_GE(board.commands().size(), 5u);
    // 0x03 is 1 + 2: the Giro code that Command4 sets plus the Rampa code that Command2 sets.
    EXPECT_EQ(board.commands().back(), 0x03) << "value 9: right and lowering";
}

}  // namespace
}  // namespace varnel::test
