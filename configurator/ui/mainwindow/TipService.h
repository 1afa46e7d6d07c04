#pragma once
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

// The edge of the anchor a tip opens at: minY (the default) below the
// anchor, maxY above, minX on its left, maxX on its right.
enum class TipEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

// The content of a tip: the text and, for a tip with a suppression key, the
// "do not show again" box and OK. Registered in views() as "tipPopover".
class TRVPopoverViewController : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 300;

    TRVPopoverViewController(const QString &text, const std::optional<QString> &suppression,
                             QWidget *parent = nullptr);

    QString text;
    std::optional<QString> suppression;
    QLabel *label = nullptr;
    QCheckBox *donotshowagain = nullptr;
    QPushButton *btn_ok = nullptr;

    void clickButtonOK();

protected:
    void hideEvent(QHideEvent *event) override;
};

// The tips of the configurator: one shown at a time, each suppressed for
// good once its box was ticked. GUI thread only.
namespace TipService {

// Shows the tip unless the Boolean true is stored under the key.
void showTip(QWidget *anchor, std::optional<TipEdge> edge, const QString &text, const QString &key);
// A text-only tip (no box, no OK), closed by a click elsewhere.
void showTipPopover(const QString &text, QWidget *anchor, std::optional<TipEdge> edge);

// The shown (or prepared) tip, if any.
TRVPopoverViewController *currentTipPopover();
// While held (a question is open), tips wait and follow once released.
void setHeld(bool held);

// Where a popup of this size opens next to the anchor's rectangle (global
// coordinates), moved inside the bounds when they are given (the screen's
// free area), so no part of the tip lies off screen.
QPoint popupPosition(const QRect &anchor, const QSize &size, TipEdge edge, const QRect &bounds = {});

// The tips' texts by suppression key.
const QHash<QString, QString> &tipTexts();
QString tipText(const QString &key);

} // namespace TipService
