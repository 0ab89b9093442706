// The push button of both windows: it acts on Enter while it has the focus, as it does on Space,
// without being a window's default button, and once per press: a held key's repeats do nothing.
#pragma once

#include <QKeyEvent>
#include <QPushButton>

namespace varnel {

class PushButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    // Both keys act on the press, which is known at once to be a new press or a repeat; a button
    // that acted on the release could not tell a repeat's release from the last one without
    // waiting for a press that may never come.
    void keyPressEvent(QKeyEvent* event) override {
        if (!actsOn(*event)) {
            QPushButton::keyPressEvent(event);
            return;
        }
        event->accept();
        if (!isRepeat(*event)) click();
    }

    void keyReleaseEvent(QKeyEvent* event) override {
        if (!actsOn(*event)) {
            QPushButton::keyReleaseEvent(event);
            return;
        }
        event->accept();
        lastRelease_ = {event->key(), event->timestamp()};
    }

  private:
    struct Release {
        int key = 0;
        quint64 timestamp = 0;
    };

    static bool actsOn(const QKeyEvent& event) {
        return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter ||
               event.key() == Qt::Key_Space;
    }

    // An X server sends each repeat of a held key as a release and a press with the same time
    // stamp; the toolkit flags the pair as auto-repeated only when the press is already queued
    // behind the release, so an unflagged press is a repeat too when it comes with the time stamp
    // of its key's last release. A time stamp of 0 is not known and matches nothing.
    bool isRepeat(const QKeyEvent& press) const {
        return press.isAutoRepeat() || (press.timestamp() != 0 && press.key() == lastRelease_.key &&
                                        press.timestamp() == lastRelease_.timestamp);
    }

    Release lastRelease_;
};

}  // namespace varnel
