// The desktop's own style with the two settings the window asks of it: menus highlight disabled
// items too (so that their hints reach the status bar), and scroll bars are 16 pixels thick.
// Applied to the widgets that need it, not to the whole application.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QProxyStyle>

class TWindowStyle : public QProxyStyle {
  Q_OBJECT

public:
  static constexpr int ScrollBarExtent = 16;

  int styleHint(StyleHint Hint, const QStyleOption* Option = nullptr,
                const QWidget* Widget = nullptr,
                QStyleHintReturn* ReturnData = nullptr) const override;
  int pixelMetric(PixelMetric Metric, const QStyleOption* Option = nullptr,
                  const QWidget* Widget = nullptr) const override;
};

// A menu that shows the hint of a highlighted disabled item in its window's status bar, as Qt
// does for enabled items: the item's status tip goes to StatusWindow when the item becomes the
// highlighted one, and an empty tip when the highlight then leaves it.
class THintMenu : public QMenu {
  Q_OBJECT

public:
  THintMenu(const QString& Title, QWidget* StatusWindow);

protected:
  bool event(QEvent* Event) override;

private:
  QWidget* FStatusWindow; // not owned
  QPointer<QAction> FHighlighted;
};
