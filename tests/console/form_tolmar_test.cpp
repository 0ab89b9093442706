// The main window: layout, start-up, the motion buttons and the ways out.
#include <QSignalSpy>
#include <QTest>

#include "diagram/conexiones.h"

#include "tests/console/window_fixture.h"
#include "tests/support/hold_key.h"
#include "tests/support/wait_until.h"

namespace varnel::test {
namespace {

// Checks the window as built, before Form_Load: title, fixed size, each control's place and
// designed caption, that no two controls overlap, the tab order, the empty picture box, the 10 ms
// timer and where the focus starts.
TEST_F(ConsoleWindow, LayoutCaptionsAndTabOrder) {
    makeForm(BoardOn::None);
    EXPECT_EQ(form->windowTitle(), "VARNEL");
    EXPECT_EQ(form->size(), QSize(707, 325));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
    struct Control {
        QWidget* widget;
        const char* caption;
        QRect geometry;
    };
    // Listed in tab order, so the loop can compare each control with the one after it; Picture1
    // has no caption to check.
    const Control controls[] = {
        {form->Command1, "Subir Rampa", {152, 56, 113, 49}},
        {form->Command2, "Bajar Rampa", {152, 184, 113, 49}},
        {form->Command3, "Giro Izquierda", {24, 120, 113, 49}},
        {form->Command4, "Giro Derecha", {280, 120, 129, 49}},
        {form->Command5, "Parar TODO", {152, 120, 113, 49}},
        {form->Picture1, nullptr, {424, 40, 225, 233}},
        {form->Command6, "SALIR", {16, 280, 73, 33}},
        {form->Command7, "Ver Conexiones", {280, 280, 137, 41}},
    };
    for (size_t i = 0; i < std::size(controls); ++i) {
        const Control& c = controls[i];
        EXPECT_EQ(c.widget->geometry(), c.geometry) << i;
        if (c.caption) {
            EXPECT_EQ(static_cast<QPushButton*>(c.widget)->text(), c.caption);
        }
        // Each pair is compared once, against the controls listed before it.
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(c.geometry.intersects(controls[j].geometry)) << i << " overlaps " << j;
        // Tab order: each control's successor among focusable widgets is the next one.
        if (i + 1 < std::size(controls)) {
            // Widgets that take no focus are skipped, as Tab skips them.
            QWidget* next = c.widget->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
            EXPECT_EQ(next, controls[i + 1].widget) << "tab after control " << i;
        }
    }
    EXPECT_TRUE(form->Picture1->pixmap().isNull()) << "no picture before the load handler";
    EXPECT_EQ(form->Timer1->interval(), 10);
    // Command1 holds the window's focus from the start, and has the keyboard focus once the
    // window is shown and active.
    EXPECT_EQ(form->focusWidget(), form->Command1);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->Command1);
}

// The port path names no device and Form_Load is never called, so only the constructor can have
// started the timer.
TEST_F(ConsoleWindow, TimerRunsFromTheMomentTheWindowIsBuilt) {
    FormTolmarOptions options;
    options.portPaths = [](int16_t) { return std::string("/nonexistent/tty"); };
    FormTolmar built(options);
    EXPECT_TRUE(built.Timer1->isActive());
    EXPECT_EQ(built.Timer1->interval(), 10);
}

TEST_F(ConsoleWindow, StartUpWithTheBoardOnPort1) {
    makeForm(BoardOn::Port1);
    form->Form_Load();
    // Port 1 gets the probe byte 0xFF and answers 0xF0, and the first command then sent is the
    // stop, 0x00.
    EXPECT_EQ(board.line(), (Line{toBoard(0xFF), fromBoard(0xF0)} + commandLine(0x00)));
    EXPECT_EQ(form->link().PuertoActivo(), 1);
    EXPECT_EQ(form->torre().Giro, 0);
    EXPECT_EQ(form->torre().Rampa, 0);
    EXPECT_TRUE(shows("torre.jpg"));
    // Form_Load shows torre.jpg but leaves the captions to the first tick.
    EXPECT_EQ(form->Command3->text(), "Giro Izquierda") << "design captions until the first tick";
    EXPECT_EQ(form->Command4->text(), "Giro Derecha");
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

TEST_F(ConsoleWindow, StartUpWithTheBoardOnlyOnPort2TriesPort1First) {
    makeForm(BoardOn::Port2);
    form->Form_Load();
    // Port 1 gets the probe and no answer; port 2 then gets the same exchange that port 1 gets
    // when the board is there.
    EXPECT_EQ(silentPort1->received(), bytes({0xFF}));
    EXPECT_EQ(board.line(), (Line{toBoard(0xFF), fromBoard(0xF0)} + commandLine(0x00)));
    EXPECT_EQ(form->link().PuertoActivo(), 2);
}

TEST_F(ConsoleWindow, StartUpWithNoBoard) {
    makeForm(BoardOn::None);
    form->Form_Load();
    // -1 stands for no active port.
    EXPECT_EQ(form->link().PuertoActivo(), -1);
    EXPECT_TRUE(board.received().empty());
    EXPECT_TRUE(shows("torre.jpg"));
    EXPECT_EQ(form->Command1->text(), "Subir Rampa");
    EXPECT_EQ(errors.str(),
              "VARNEL: start-up (Form_Load): no board found: serial port 1 "
              "(/nonexistent/ttyVARNEL1): no such port; serial port 2 (/nonexistent/ttyVARNEL2): "
              "no such port\n")
        << "said once, naming each port and why";
    // With no board, the ticks write nothing further to errors.
    for (int i = 0; i < 5; ++i) form->Timer1_Timer();
    EXPECT_EQ(errors.str().find("Timer1_Timer"), std::string::npos) << errors.str();
}

TEST_F(ConsoleWindow, MissingStartUpPictureIsReportedAndLeavesThePictureEmpty) {
    QFile::remove(picture("torre.jpg"));
    makeForm(BoardOn::Port1);
    form->Form_Load();
    EXPECT_TRUE(form->Picture1->pixmap().isNull());
    EXPECT_EQ(errors.str(), "VARNEL: start-up (Form_Load): cannot load picture " +
                                picture("torre.jpg").toStdString() + "\n");
    // The failed load writes one line, and the start-up still sends the stop command.
    EXPECT_EQ(board.commands(), std::vector<unsigned char>{0x00}) << "the stop went out first";
}

// Every state and press: the new codes and the byte on the line.
TEST_F(ConsoleWindow, MotionButtonsInEveryState) {
    // Presses each of the five buttons from every pairing of three Giro codes with three Rampa
    // codes, and checks the stored codes and the byte sent.
    start();
    QPushButton* buttons[] = {form->Command1, form->Command2, form->Command3, form->Command4,
                              form->Command5};
    for (int16_t giro : {0, 1, 17}) {
        for (int16_t rampa : {0, 2, 34}) {
            for (int b = 0; b < 5; ++b) {
                int16_t newGiro = giro, newRampa = rampa;
                // A button that finds its own code already set clears it to 0; otherwise it sets
                // its code, replacing the opposite direction; Command5 clears both. For example,
                // from (1,34) Command3 gives Giro 17.
                switch (b) {
                    case 0:
                        newRampa = rampa == 34 ? 0 : 34;
                        break;
                    case 1:
                        newRampa = rampa == 2 ? 0 : 2;
                        break;
                    case 2:
                        newGiro = giro == 17 ? 0 : 17;
                        break;
                    case 3:
                        newGiro = giro == 1 ? 0 : 1;
                        break;
                    default:
                        newGiro = 0, newRampa = 0;
                        break;
                }
                setState(giro, rampa);
                board.clearRecords();
                QTest::mouseClick(buttons[b], Qt::LeftButton);
                SCOPED_TRACE("state " + std::to_string(giro) + "/" + std::to_string(rampa) +
                             ", Command" + std::to_string(b + 1));
                EXPECT_EQ(form->torre().Giro, newGiro);
                EXPECT_EQ(form->torre().Rampa, newRampa);
                // The byte sent is the new Giro plus the new Rampa: from (1,34), Command3 sends 17
                // + 34 = 51.
                EXPECT_EQ(board.line(), commandLine(newGiro + newRampa));
            }
        }
    }
    EXPECT_EQ(form->Command3->text(), "Giro Izquierda") << "presses change no caption";
}

TEST_F(ConsoleWindow, SpotChecksOfTheButtonTable) {
    // Hand-written rows, so a slip shared by the code and the loop above still shows.
    struct Press {
        int16_t giro, rampa;
        // A pointer to a member, resolved against form at each press, so the table holds no widget
        // pointer taken before start() runs.
        QPushButton* FormTolmar::*button;
        int sent;
    };
    // For example, (17,34) with Command2 moves Rampa from 34 to 2 and sends 17 + 2 = 0x13; (1,2)
    // with Command4 clears Giro and sends 0 + 2 = 0x02.
    const Press presses[] = {
        {0, 0, &FormTolmar::Command1, 0x22},  {1, 0, &FormTolmar::Command1, 0x23},
        {17, 2, &FormTolmar::Command1, 0x33}, {17, 34, &FormTolmar::Command2, 0x13},
        {1, 34, &FormTolmar::Command3, 0x33}, {1, 2, &FormTolmar::Command4, 0x02},
        {17, 0, &FormTolmar::Command4, 0x01}, {17, 34, &FormTolmar::Command5, 0x00}};
    start();
    for (const Press& p : presses) {
        setState(p.giro, p.rampa);
        board.clearRecords();
        QTest::mouseClick((*form).*p.button, Qt::LeftButton);
        EXPECT_EQ(board.commands(), std::vector<unsigned char>{static_cast<unsigned char>(p.sent)});
    }
    // Two presses of one button before any tick: start, then stop.
    setState(17, 0);
    board.clearRecords();
    // The first press finds Rampa 0 and sends 17 + 34 = 0x33; the second finds the 34 the first
    // left and sends 17 + 0 = 0x11, with no tick between them.
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_EQ(board.commands(), (std::vector<unsigned char>{0x33, 0x11}));
}

// A button with the focus acts on Enter (either key) as on Space, although the window has no
// default button.
TEST_F(ConsoleWindow, FocusedButtonActsOnEnterAndSpace) {
    start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    struct Press {
        QPushButton* FormTolmar::*button;
        int16_t giro, rampa;  // before
        int sent;             // after, also the new Giro + Rampa
    };
    // From (17,34), Command5 sends 0x00; from (1,0), Command1 sets Rampa 34 and sends 1 + 34 =
    // 0x23.
    const Press presses[] = {{&FormTolmar::Command5, 17, 34, 0x00},
                             {&FormTolmar::Command1, 1, 0, 0x23}};
    for (const Press& p : presses) {
        // Key_Return is the main Enter key and Key_Enter the one on the keypad.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(((*form).*p.button)->text().toStdString() + ", key " +
                         std::to_string(key));
            setState(p.giro, p.rampa);
            board.clearRecords();
            ((*form).*p.button)->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), (*form).*p.button);
            QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_EQ(form->torre().Orden(), p.sent);
            EXPECT_EQ(board.commands(),
                      std::vector<unsigned char>{static_cast<unsigned char>(p.sent)});
        }
    }
    // None of the key presses ended the program.
    EXPECT_EQ(endCalls, 0);
}

// A key held down on a focused button repeats, however the window system delivers the repeats;
// the button acts once per press, for Enter as for Space, and again on the next press.
TEST_F(ConsoleWindow, HeldKeyOnAFocusedButtonActsOncePerPress) {
    // For each way the repeats can come and each of the three keys, one hold from (0,0) must click
    // once and send 34 = 0x22, and a second hold must send 0x00 as Rampa goes back to 0.
    start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    for (Repeats how : {Repeats::Flagged, Repeats::SameTime, Repeats::PressLater, Repeats::Mixed}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(describe(how)) + ", key " + std::to_string(key));
            setState(0, 0);
            board.clearRecords();
            form->Command1->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), form->Command1);
            // The spy is made anew each round, so its count holds only the clicks of this round's
            // two holds.
            QSignalSpy clicks(form->Command1, &QPushButton::clicked);
            holdKey(form->Command1, key, 14, how);
            EXPECT_EQ(clicks.count(), 1) << "one press, one click";
            EXPECT_EQ(board.commands(), std::vector<unsigned char>{0x22}) << "one command";
            EXPECT_EQ(form->torre().Rampa, 34);
            holdKey(form->Command1, key, 14, how);
            EXPECT_EQ(clicks.count(), 2) << "the next press acts again";
            EXPECT_EQ(board.commands(), (std::vector<unsigned char>{0x22, 0x00}));
            EXPECT_EQ(form->torre().Rampa, 0);
        }
    }
}

TEST_F(ConsoleWindow, ButtonsWithNoBoardChangeTheStateAndWriteNothing) {
    start(BoardOn::None);
    QTest::mouseClick(form->Command3, Qt::LeftButton);
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    // With no board, the clicks still change the stored codes; the tick then shows izqarr.jpg, the
    // picture of (17,34), and nothing is sent.
    EXPECT_EQ(form->torre().Giro, 17);
    EXPECT_EQ(form->torre().Rampa, 34);
    form->Timer1_Timer();
    EXPECT_TRUE(shows("izqarr.jpg"));
    EXPECT_TRUE(board.received().empty());
}

TEST_F(ConsoleWindow, SalirSendsStopThenEndsWithNoTickAfter) {
    start();
    setState(17, 34);
    // The timer runs, so a tick could still fire after the click if the ending did not stop it.
    form->Timer1->start();
    QTest::mouseClick(form->Command6, Qt::LeftButton);
    // On a sound line the stop goes out twice: two acknowledged in a row make sure of it.
    const Line stop = commandLine(0x00) + commandLine(0x00);
    EXPECT_EQ(board.line(), stop);
    EXPECT_EQ(endCalls, 1);
    EXPECT_TRUE(form->ended());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->torre().Giro, 17) << "the codes are left as they were";
    // Nothing of the program runs any more: not a due tick, not a queued click.
    QTest::qWait(50);
    form->Timer1_Timer();
    form->Command1_Click();
    form->Command6_Click();
    EXPECT_EQ(board.line(), stop);
    EXPECT_EQ(endCalls, 1);
}

// "SALIR" clicked while the board still owes the answer to a tick's command header: the board
// is waiting for a command byte, and still ends stopped, with nothing to report.
TEST_F(ConsoleWindow, SalirAfterAHeaderAnsweredLateStillLeavesTheBoardStopped) {
    start();
    setState(17, 34);
    board.lateNextHeader(std::chrono::milliseconds(100));
    form->Timer1_Timer();  // its command handshake gives up on the late answer
    ASSERT_EQ(board.lateHeaders(), 1);
    QTest::mouseClick(form->Command6, Qt::LeftButton);
    EXPECT_EQ(endCalls, 1);
    ASSERT_FALSE(board.commands().empty());
    // However the late answer meets the SALIR exchange, the last command byte the board holds is
    // the stop.
    EXPECT_EQ(board.commands().back(), 0x00);
    EXPECT_EQ(errors.str(), "");
}

TEST_F(ConsoleWindow, ClosingTheWindowStopsTheMotorsAndEnds) {
    start();
    setState(1, 2);
    form->show();
    EXPECT_TRUE(form->close());
    // Closing the window goes through the same stop as SALIR, sent twice on a sound line.
    EXPECT_EQ(board.line(), commandLine(0x00) + commandLine(0x00));
    EXPECT_EQ(endCalls, 1);
    EXPECT_TRUE(form->ended());
}

TEST_F(ConsoleWindow, SalirEndsEvenWhenTheBoardIsSilentOrGone) {
    start();
    board.setSilent(true);
    form->Command6_Click();
    EXPECT_EQ(endCalls, 1);
    // Only headers, each unanswered and followed by the stop value alone, and no more of them
    // than the tries allow. The board's thread may not have read the last of them yet.
    waitUntil([&] { return board.received().size() % 2 == 0; }, std::chrono::seconds(1));
    const std::string sent = board.received();
    EXPECT_GE(sent.size(), 2u);
    // Each try costs two bytes, a header and the stop, so kStopTries caps what the board can
    // receive.
    EXPECT_LE(sent.size(), 2u * Module1_Torre::kStopTries);
    std::string pairs;
    while (pairs.size() < sent.size()) pairs += std::string("\xAA\x00", 2);
    EXPECT_EQ(sent, pairs);
    EXPECT_EQ(errors.str(),
              "VARNEL: SALIR (Command6_Click): the board did not acknowledge the stop command; the "
              "motors may still be running\n");

    // Gone: the stop cannot be sent at all, and the operator is told so.
    board.setSilent(false);
    // A fresh start with the board answering again, then unplugged, so that the port itself fails
    // instead of the board staying silent.
    start();
    board.unplug();
    form->Command6_Click();
    EXPECT_EQ(endCalls, 2);
    const std::string told = errors.str();
    EXPECT_EQ(
        told.rfind("VARNEL: SALIR (Command6_Click): the stop command was not sent (serial port 1",
                   0),
        0u)
        << told;
    // The serial error's own words stand inside the parentheses of the SALIR line.
    EXPECT_NE(told.find("disconnected); the motors may still be running\n"), std::string::npos)
        << told;
}

TEST_F(ConsoleWindow, SerialErrorsInHandlersAreReportedOnceAndTheProgramGoesOn) {
    start();
    board.unplug();
    // After the unplug, the two presses and the five ticks each hit the port; only the first
    // failure of each handler is written, and each names the disconnection.
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    for (int i = 0; i < 5; ++i) form->Timer1_Timer();
    const std::string text = errors.str();
    EXPECT_EQ(text.rfind("VARNEL: \"Subir Rampa\" (Command1_Click): serial port 1", 0), 0u) << text;
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("(Command1_Click):"), 1u) << text;
    EXPECT_EQ(count("(Timer1_Timer):"), 1u) << text;
    EXPECT_EQ(count("disconnected"), 2u) << text;
    EXPECT_EQ(form->torre().Rampa, 0) << "the second press was handled on the stored state";
    form->Command6_Click();
    EXPECT_EQ(endCalls, 1) << "SALIR still ends the program";
}

// Each line names the control as the operator sees it when pressing it, or the moment, with
// the handler beside it; after an unplug each says the motors may still be running.
TEST_F(ConsoleWindow, EachLineNamesTheControlAsTheOperatorKnowsIt) {
    start();
    // Giro 17 and Rampa 34, set with the form's named codes; after the tick the captions read
    // "Parar Rampa", "Bajar Rampa", "Parar Giro" and "Girar Derecha".
    setState(Module1_Torre::kGiroIzquierda, Module1_Torre::kRampaSubir);
    form->Timer1_Timer();  // the captions of that state
    board.unplug();
    const std::string lost = ": serial port 1 (" + board.path() +
                             "): InBufferCount: device disconnected; the motors may still be "
                             "running\n";
    const struct {
        QPushButton* button;
        std::string told;
    } cases[] = {
        {form->Command1, "VARNEL: \"Parar Rampa\" (Command1_Click)" + lost},
        {form->Command2, "VARNEL: \"Bajar Rampa\" (Command2_Click)" + lost},
        {form->Command3, "VARNEL: \"Parar Giro\" (Command3_Click)" + lost},
        {form->Command4, "VARNEL: \"Girar Derecha\" (Command4_Click)" + lost},
        {form->Command5, "VARNEL: \"Parar TODO\" (Command5_Click)" + lost},
    };
    for (const auto& c : cases) {
        errors.str("");
        // Presses change no caption, so each click is told under the caption the tick left, even
        // after earlier clicks changed the codes; clearing errors first keeps each case to its own
        // line.
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(errors.str(), c.told);
    }
    errors.str("");
    form->Timer1_Timer();
    EXPECT_EQ(errors.str(), "VARNEL: cycle (Timer1_Timer)" + lost);
    // The close box runs SALIR, and says so.
    errors.str("");
    // The close box goes through Command6_Click, so its line names SALIR and that handler.
    form->close();
    EXPECT_EQ(errors.str(),
              "VARNEL: SALIR (Command6_Click): the stop command was not sent "
              "(serial port 1 (" +
                  board.path() +
                  "): InBufferCount: device disconnected); the motors may still "
                  "be running\n");
}

}  // namespace
}  // namespace varnel::test

namespace varnel::test {
namespace {

// Counts the top-level diagram windows, shown or hidden, to tell whether a second Command7 press
// made a new one and whether ending closed them all.
int diagramWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<conexiones*>(w)) ++n;
    return n;
}

TEST_F(ConsoleWindow, DiagramIsModelessAndSendsNothing) {
    start();
    form->show();
    QTest::mouseClick(form->Command7, Qt::LeftButton);
    ASSERT_NE(form->conexiones().existing(), nullptr);
    EXPECT_TRUE(form->conexiones().existing()->isVisible());
    EXPECT_TRUE(board.received().empty()) << "opening the diagram sends nothing";
    // A second press reuses the diagram window already made.
    QTest::mouseClick(form->Command7, Qt::LeftButton);
    EXPECT_EQ(diagramWindows(), 1);
    // The console goes on while the diagram is shown.
    board.setInput(0x04);
    // Command3 sets Giro 17 and sends 17; each tick then reads 0x04, whose rule sets Rampa 2, and
    // sends 17 + 2 = 19.
    QTest::mouseClick(form->Command3, Qt::LeftButton);
    form->Timer1_Timer();
    form->Timer1_Timer();
    EXPECT_EQ(board.line(), commandLine(17) + inputLine(0x04) + commandLine(19) + inputLine(0x04) +
                                commandLine(19));
    // izqabj.jpg is the picture of (17,2), drawn by the second tick from the codes the first tick
    // left.
    EXPECT_TRUE(shows("izqabj.jpg"));
    board.clearRecords();
    // The diagram's own Command1 hides its window without sending anything or changing the codes.
    QTest::mouseClick(form->conexiones().existing()->Command1, Qt::LeftButton);
    EXPECT_FALSE(form->conexiones().existing()->isVisible());
    EXPECT_TRUE(board.received().empty()) << "Volver sends nothing";
    EXPECT_EQ(form->torre().Giro, 17);
}

TEST_F(ConsoleWindow, EndingTakesTheDiagramWindowAlong) {
    // One round ends by SALIR with the diagram on show, the other by closing the console with the
    // diagram hidden; either way no diagram window is left.
    for (bool shown : {true, false}) {
        start();
        form->Command7_Click();
        if (!shown) form->conexiones().hide();
        ASSERT_EQ(diagramWindows(), 1);
        if (shown)
            form->Command6_Click();
        else
            form->close();
        EXPECT_EQ(diagramWindows(), 0) << (shown ? "SALIR" : "close");
        EXPECT_TRUE(form->ended());
        // The form is dropped before the next round's start() builds another.
        form.reset();
    }
}

}  // namespace
}  // namespace varnel::test
