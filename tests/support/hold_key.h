// A key held down on a widget, as the window system delivers it: the press, then `repeats`
// auto-repeated release and press pairs, then the release.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace varnel::test {

// How the repeats of a held key arrive. An X server sends each repeat as a release and a press
// with the same time stamp; the toolkit flags the pair as auto-repeated only when it finds the
// press already queued behind the release.
enum class Repeats {
    Flagged,     // every pair flagged
    SameTime,    // no pair flagged
    PressLater,  // no pair flagged, and each press comes a few milliseconds after its release
    Mixed,       // by turns: flagged, unflagged, unflagged with the press late
};

inline const char* describe(Repeats how) {
    switch (how) {
        case Repeats::Flagged:
            return "flagged repeats";
        case Repeats::SameTime:
            return "unflagged repeats";
        case Repeats::PressLater:
            return "unflagged repeats, each press late";
        case Repeats::Mixed:
            return "mixed repeats";
    }
    return "";
}

inline void holdKey(QWidget* widget, Qt::Key key, int repeats, Repeats how = Repeats::Flagged) {
    // Milliseconds, as an X server counts: the first repeat after 660, then one every 40.
    quint64 time = 100000;
    const auto send = [&](QEvent::Type type, bool repeated) {
        QKeyEvent event(type, key, Qt::NoModifier,
                        key == Qt::Key_Space ? QStringLiteral(" ") : QString(), repeated);
        event.setTimestamp(time);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::KeyPress, false);
    time += 660;
    for (int i = 0; i < repeats; ++i, time += 40) {
        const bool flagged = how == Repeats::Flagged || (how == Repeats::Mixed && i % 3 == 0);
        const bool late = how == Repeats::PressLater || (how == Repeats::Mixed && i % 3 == 2);
        send(QEvent::KeyRelease, flagged);
        if (late) QTest::qWait(3);  // the window's timers and posted events run meanwhile
        send(QEvent::KeyPress, flagged);
    }
    send(QEvent::KeyRelease, false);
}

}  // namespace varnel::test
