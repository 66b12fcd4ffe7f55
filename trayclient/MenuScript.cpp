/*
 * Feeds a list of menu items to the window and prints what the window and its poller signal. The
 * end of a poll queues Next(), which triggers items until one of them starts a poll and then
 * returns; the end of that poll takes the list up again. No item runs before the first poll has
 * ended.
 */
#include "trayclient/MenuScript.h"

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "trayclient/TWinMain.h"

namespace orl::client {
namespace {

void Say(const QString& line) {
  std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
  std::fflush(stdout);
}

}  // namespace

MenuScript::MenuScript(TWinMain& window, QStringList items) : QObject(&window), window_(window), items_(std::move(items)) {
  connect(&window_, &TWinMain::stateShown, this, [](int state, const QString& hint) {
    Say(QStringLiteral("state %1: %2").arg(state).arg(hint.section(QLatin1Char('\n'), 0, 0)));
  });
  connect(&window_, &TWinMain::soundStarted, this, [](const QString& file) {
    Say(file.isEmpty() ? QStringLiteral("sound") : QStringLiteral("sound ") + file);
  });
  connect(&window_.Poller(), &TClientPoller::pollFinished, this, [this] {
    Say(QStringLiteral("poll acknowledge=%1").arg(window_.AcknowledgeAction().isEnabled() ? 1 : 0));
    started_ = true;
    // Runs from the event loop once the emission of pollFinished is over, so that an item cannot
    // start the next poll inside it.
    QTimer::singleShot(0, this, &MenuScript::Next);
  });
}

void MenuScript::RecordUrl(const QUrl& url) { Say(QStringLiteral("open ") + url.toString()); }

void MenuScript::Next() {
  if (!started_ || window_.Poller().Polling()) return;  // the end of the running poll calls again
  while (!items_.isEmpty()) {
    const QString item = items_.takeFirst().trimmed();
    if (item.isEmpty()) continue;
    if (item == QStringLiteral("Close")) {
      window_.CloseButton().click();
    } else if (QAction* action = window_.MenuAction(item)) {
      if (!action->isEnabled()) {
        Say(QStringLiteral("menu ") + item + QStringLiteral(" disabled"));
        continue;
      }
      action->trigger();
    } else {
      Say(QStringLiteral("menu ") + item + QStringLiteral(" unknown"));
      QCoreApplication::exit(2);
      return;
    }
    Say(QStringLiteral("menu %1 acknowledge=%2").arg(item).arg(window_.AcknowledgeAction().isEnabled() ? 1 : 0));
    // With the items "Options...", "Close" and "Help" the first two run in one pass; closing
    // starts a poll, and "Help" waits for its end.
    if (window_.Poller().Polling()) return;
  }
}

}  // namespace orl::client
