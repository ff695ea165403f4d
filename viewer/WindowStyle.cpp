/*
 * Both style overrides answer one query with a fixed value and pass the rest to the proxied style.
 * The menu lets QMenu handle an event first, then compares the highlighted action with the one
 * remembered from earlier events, so a status tip goes out only when the highlight changes.
 */
#include "WindowStyle.h"

#include <QCoreApplication>
#include <QStatusTipEvent>

int TWindowStyle::styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                            QStyleHintReturn* ReturnData) const {
  if (Hint == SH_Menu_AllowActiveAndDisabled)
    return 1;
  return QProxyStyle::styleHint(Hint, Option, Widget, ReturnData);
}

int TWindowStyle::pixelMetric(PixelMetric Metric, const QStyleOption* Option,
                              const QWidget* Widget) const {
  if (Metric == PM_ScrollBarExtent)
    return ScrollBarExtent;
  return QProxyStyle::pixelMetric(Metric, Option, Widget);
}

THintMenu::THintMenu(const QString& Title, QWidget* StatusWindow)
    : QMenu(Title, StatusWindow), FStatusWindow(StatusWindow) {}

bool THintMenu::event(QEvent* Event) {
  const bool Result = QMenu::event(Event);
  // Mouse moves, keys, timers and hiding all may move the highlight.
  QAction* Now = isVisible() ? activeAction() : nullptr;
  if (Now != FHighlighted) {
    // The QPointer reads as null once its action is deleted, which keeps the isEnabled() call on
    // Before off a dead object.
    const QPointer<QAction> Before = FHighlighted;
    FHighlighted = Now;
    // Qt reports enabled items itself.
    if (Now && !Now->isEnabled()) {
      QStatusTipEvent Tip(Now->statusTip());
      QCoreApplication::sendEvent(FStatusWindow, &Tip);
    } else if (!Now && Before && !Before->isEnabled()) {
      QStatusTipEvent Tip{QString()};
      QCoreApplication::sendEvent(FStatusWindow, &Tip);
    }
  }
  return Result;
}
