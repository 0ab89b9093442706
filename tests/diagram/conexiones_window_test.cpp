// The diagram window: its design, its single instance, and showing, hiding and closing it.
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagram/conexiones.h"
#include "tests/support/hold_key.h"

namespace varnel {
namespace {

// The geometry a freshly created window must have; the tests compare a new window against it, and
// a window that is only reused keeps the position it was left at.
const QRect kFirstUseGeometry(142, 69, 761, 632);

// Counts every top-level widget that is a diagram window, hidden or shown; a closed window whose
// deletion is still queued still counts until deleteClosedWindows runs.
int topLevelDiagramWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<conexiones*>(w) != nullptr) ++n;
    return n;
}

// A close only queues the window's deletion, and no event loop runs in these tests; delivering the
// queued DeferredDelete events now destroys it, so QPointers to it go null and it leaves the
// top-level list.
void deleteClosedWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The controls that take the focus with Tab, in the order Tab visits them.
std::vector<QWidget*> tabOrder(QWidget* window) {
    // Walks the focus chain from the window round until it returns to the window, keeping only the
    // widgets whose policy includes Tab focus; StrongFocus does, so the picture box is kept.
    std::vector<QWidget*> order;
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) != 0) order.push_back(w);
    return order;
}

TEST(ConexionesWindow, DesignOfTheWindowAndItsControls) {
    // Creates the window through the holder without showing it, so the checks below hold for the
    // window as it is built.
    ConexionesHolder holder;
    conexiones& w = holder.instance();

    EXPECT_EQ(w.windowTitle(), QStringLiteral("Form1"));
    EXPECT_TRUE(w.isWindow());
    EXPECT_EQ(w.parentWidget(), nullptr);
    EXPECT_EQ(w.windowModality(), Qt::NonModal);
    EXPECT_EQ(w.geometry(), kFirstUseGeometry);
    // Minimum and maximum both equal the first-use size, so the operator cannot resize the window.
    EXPECT_EQ(w.minimumSize(), QSize(761, 632));
    EXPECT_EQ(w.maximumSize(), QSize(761, 632));

    EXPECT_EQ(w.Picture1->parentWidget(), &w);
    EXPECT_EQ(w.Picture1->geometry(), QRect(8, 8, 745, 577));
    // The diagram is smaller than the label, and with top-left alignment and no scaling it is
    // drawn one pixel for one from the label's corner, which the shown-window test checks.
    EXPECT_EQ(w.Picture1->pixmap().size(), QSize(743, 571));
    EXPECT_EQ(w.Picture1->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_FALSE(w.Picture1->hasScaledContents());
    EXPECT_EQ(w.Picture1->focusPolicy(), Qt::StrongFocus);

    EXPECT_EQ(w.Command1->parentWidget(), &w);
    EXPECT_EQ(w.Command1->geometry(), QRect(328, 592, 105, 33));
    EXPECT_EQ(w.Command1->text(), QStringLiteral("Volver"));  // no '&': no access key
    EXPECT_TRUE(w.Command1->shortcut().isEmpty());
    EXPECT_FALSE(w.Command1->isDefault());
    EXPECT_FALSE(w.Command1->autoDefault());

    // Only the picture box and the button take Tab, in that order.
    EXPECT_EQ(tabOrder(&w), (std::vector<QWidget*>{w.Picture1, w.Command1}));
}

TEST(ConexionesWindow, ShownWithTheDiagramUnscaledAndThePictureFocused) {
    ConexionesHolder holder;
    holder.show();
    conexiones& w = holder.instance();
    // Focus and the grabbed pixels can only be checked once the window system has exposed and
    // activated the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(w.geometry(), kFirstUseGeometry);
    EXPECT_EQ(QApplication::focusWidget(), w.Picture1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The diagram's pixels sit at the picture box's corner (8, 8), one for one.
    const QImage diagram = w.Picture1->pixmap().toImage();
    // Each sampled diagram pixel must appear 8 pixels right and down in the window's own
    // rendering; (742, 570) is the diagram's last pixel, since it is 743 by 571.
    const QImage shown = w.grab().toImage();
    for (QPoint p :
         {QPoint(0, 0), QPoint(553, 400), QPoint(188, 300), QPoint(742, 570), QPoint(13, 148)})
        EXPECT_EQ(shown.pixelColor(p + QPoint(8, 8)), diagram.pixelColor(p))
            << "diagram pixel (" << p.x() << ", " << p.y() << ")";
}

TEST(ConexionesWindow, NoDefaultCancelOrAccessKeyForVolver) {
    ConexionesHolder holder;
    holder.show();
    conexiones& w = holder.instance();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QSignalSpy clicks(w.Command1, &QPushButton::clicked);
    // Return, Enter and Escape go to the focused picture box and Alt+V to the window: none may
    // click Volver, since it is neither default nor autoDefault and its text has no access key.
    QTest::keyClick(w.Picture1, Qt::Key_Return);
    QTest::keyClick(w.Picture1, Qt::Key_Enter);
    QTest::keyClick(w.Picture1, Qt::Key_Escape);
    QTest::keyClick(&w, Qt::Key_V, Qt::AltModifier);
    // A button pressed from the keyboard releases 100 ms later, so give it time to click.
    EXPECT_FALSE(clicks.wait(300));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(w.isVisible());
}

// "Volver" with the focus acts on Enter (either key) and Space: once per press, also when the key
// is held down and repeats, however the window system delivers the repeats.
TEST(ConexionesWindow, VolverWithTheFocusHidesOnEnterAndSpaceOncePerPress) {
    using test::Repeats;
    // No value stands for a single key click; each Repeats value is a different way holdKey
    // delivers the repeats of a key held down.
    const std::optional<Repeats> holds[] = {std::nullopt, Repeats::Flagged, Repeats::SameTime,
                                            Repeats::PressLater, Repeats::Mixed};
    for (const std::optional<Repeats>& held : holds) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(held ? test::describe(*held) : "one press") + ", key " +
                         std::to_string(key));
            ConexionesHolder holder;
            holder.show();
            conexiones& w = holder.instance();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            w.Command1->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), w.Command1);
            QSignalSpy clicks(w.Command1, &QPushButton::clicked);
            if (held)
                test::holdKey(w.Command1, key, 14, *held);
            else
                QTest::keyClick(w.Command1, key);
            // However many repeats arrive, exactly one click, and that click hides the window.
            EXPECT_EQ(clicks.count(), 1);
            EXPECT_FALSE(w.isVisible());
        }
    }
}

TEST(ConexionesWindow, VolverHidesTheSingleInstance) {
    ConexionesHolder holder;
    holder.show();
    conexiones& w = holder.instance();
    // Volver hides the window without destroying it: the holder still returns the same object.
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(holder.existing(), &w);
}

// "Volver" runs through the handler guard: a failure is reported once, under its caption and the
// handler's name, and goes no further than the click.
TEST(ConexionesWindow, FailureInVolverIsReportedOnceAndStopsThere) {
    // Every hide throws, so each click on Volver makes its handler fail.
    struct FailingHolder : ConexionesHolder {
        using ConexionesHolder::ConexionesHolder;
        void hide() override { throw std::runtime_error("cannot hide"); }
    };
    std::ostringstream errors;
    FailingHolder holder(errors);
    holder.show();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(QTest::mouseClick(holder.existing()->Command1, Qt::LeftButton));
    }
    // Three failing clicks leave a single report line, under the "Volver" caption and the
    // handler's name.
    EXPECT_EQ(errors.str(), "VARNEL: Volver (Command1_Click): cannot hide\n");
    // The window stays shown, since the hide that Volver asked for threw.
    EXPECT_TRUE(holder.existing()->isVisible());
}

// The life of the window: created on first show, then shown and hidden, never duplicated;
// a close through the window system destroys it and the next show starts afresh.
TEST(ConexionesWindow, ShownHiddenAndRecreated) {
    // Each step gives an action, the state it must leave, and whether the window after it is newly
    // built or the one from the step before.
    enum class Action { Show, Volver, Hide, MoveThenHide, Close };
    enum class State { NotCreated, Shown, Hidden };
    enum class Window { None, New, Same };
    struct Step {
        const char* name;
        Action action;
        State after;
        Window window;
    };
    const Step steps[] = {
        {"not created, show: created and shown", Action::Show, State::Shown, Window::New},
        {"shown, Volver: hidden", Action::Volver, State::Hidden, Window::Same},
        {"hidden, show: the same window again", Action::Show, State::Shown, Window::Same},
        {"shown, show: no second window", Action::Show, State::Shown, Window::Same},
        {"shown, moved by the operator, hide: hidden", Action::MoveThenHide, State::Hidden,
         Window::Same},
        {"hidden, show: where it was left", Action::Show, State::Shown, Window::Same},
        {"shown, closed: not created", Action::Close, State::NotCreated, Window::None},
        {"not created, show: a new window as on first use", Action::Show, State::Shown,
         Window::New},
        {"shown, closed again: not created", Action::Close, State::NotCreated, Window::None},
        {"not created, hide: created but not shown", Action::Hide, State::Hidden, Window::New},
    };

    ConexionesHolder holder;
    // QPointer goes null once the window it tracks is deleted, so a destroyed window shows up here
    // as null.
    QPointer<conexiones> previous;
    QRect previousGeometry;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        switch (step.action) {
            case Action::Show:
                holder.show();
                break;
            case Action::Volver:
                QTest::mouseClick(holder.existing()->Command1, Qt::LeftButton);
                break;
            case Action::Hide:
                holder.hide();
                break;
            case Action::MoveThenHide:
                // The moved geometry is recorded before the hide, so the next Show must bring the
                // window back at (300, 200) rather than at the first-use geometry.
                holder.existing()->move(300, 200);
                previousGeometry = holder.existing()->geometry();
                holder.hide();
                break;
            case Action::Close:
                EXPECT_TRUE(holder.existing()->close());
                break;
        }
        // Runs the queued deletions before checking, so a Close step sees its window destroyed.
        deleteClosedWindows();

        conexiones* now = holder.existing();
        EXPECT_EQ(topLevelDiagramWindows(), step.after == State::NotCreated ? 0 : 1);
        switch (step.after) {
            case State::NotCreated:
                EXPECT_EQ(now, nullptr);
                // After a close the previous window must be gone, not merely hidden or unlisted by
                // the holder.
                EXPECT_TRUE(previous.isNull()) << "the closed window was not destroyed";
                break;
            case State::Shown:
            case State::Hidden:
                ASSERT_NE(now, nullptr);
                EXPECT_EQ(now->isVisible(), step.after == State::Shown);
                break;
        }
        // A new window follows a step that left no window, so previous is null, and it starts at
        // the first-use geometry with the picture box focused.
        if (step.window == Window::New) {
            EXPECT_TRUE(previous.isNull());
            EXPECT_EQ(now->geometry(), kFirstUseGeometry);
            EXPECT_EQ(now->focusWidget(), now->Picture1);
        }
        // The same object must come back with the geometry recorded after the previous step; for
        // the second Show in a row that is the geometry the first Show left.
        if (step.window == Window::Same) {
            EXPECT_EQ(now, previous.data());
            EXPECT_EQ(now->geometry(), previousGeometry);
        }
        previous = now;
        // No geometry is recorded when the step left no window; the next step then builds a new
        // one and checks against the first-use geometry.
        if (now != nullptr) previousGeometry = now->geometry();
    }
}

TEST(ConexionesWindow, ClosedWindowCountsAsGoneBeforeTheEventLoopDeletesIt) {
    ConexionesHolder holder;
    holder.show();
    QPointer<conexiones> closed = holder.existing();
    closed->move(300, 200);
    closed->close();
    // The holder forgets a closed window at once, even though the object lives until its queued
    // deletion runs.
    EXPECT_EQ(holder.existing(), nullptr);

    // The window was moved before closing, so a fresh window at the first-use geometry shows that
    // nothing carries over from the closed one.
    holder.show();  // before the closed one is deleted
    conexiones* fresh = holder.existing();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, closed.data());
    EXPECT_EQ(fresh->geometry(), kFirstUseGeometry);

    // Only the closed window is deleted; the fresh one stays the holder's, shown, and the only
    // diagram window.
    deleteClosedWindows();
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(holder.existing(), fresh);
    EXPECT_TRUE(fresh->isVisible());
    EXPECT_EQ(topLevelDiagramWindows(), 1);
}

TEST(ConexionesWindow, HolderDestroysTheWindowShownOrHidden) {
    // Covers both a shown and a hidden window; the QPointer going null after the holder's scope
    // ends shows the holder deleted it.
    for (bool shown : {true, false}) {
        QPointer<conexiones> window;
        {
            ConexionesHolder holder;
            holder.show();
            if (!shown) holder.hide();
            window = holder.existing();
            ASSERT_FALSE(window.isNull());
        }
        EXPECT_TRUE(window.isNull()) << (shown ? "shown" : "hidden");
    }
    EXPECT_EQ(topLevelDiagramWindows(), 0);
}

TEST(ConexionesWindow, HolderAlsoDestroysAClosedWindowNotYetDeleted) {
    QPointer<conexiones> closed, fresh;
    {
        ConexionesHolder holder;
        holder.show();
        closed = holder.existing();
        // Without the holder's own cleanup, the closed window would outlive the holder here,
        // because its deletion waits for an event loop that never runs.
        closed->close();  // deletion is only queued: no event loop runs here
        holder.show();
        fresh = holder.existing();
        ASSERT_FALSE(closed.isNull());
        ASSERT_NE(fresh.data(), closed.data());
    }
    EXPECT_TRUE(closed.isNull());
    EXPECT_TRUE(fresh.isNull());
    EXPECT_EQ(topLevelDiagramWindows(), 0);
}

TEST(ConexionesWindow, NothingIsCreatedUntilFirstUse) {
    // Constructing a holder builds no window; only a show, hide or instance call creates one.
    ConexionesHolder holder;
    EXPECT_EQ(holder.existing(), nullptr);
    EXPECT_EQ(topLevelDiagramWindows(), 0);
}

}  // namespace
}  // namespace varnel
