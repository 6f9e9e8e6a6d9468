#include "design_scale.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr char kDesignFamily[] = "ＭＳ Ｐゴシック";

// Gives every entry of a drop-down list the same height.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), height_);
  }

 private:
  int height_;
};

int Scaled(int designPixels, double factor) {
  return static_cast<int>(std::lround(designPixels * factor));
}

QRect Scaled(const QRect& design, double factor) {
  return QRect(Scaled(design.x(), factor), Scaled(design.y(), factor),
               Scaled(design.width(), factor), Scaled(design.height(), factor));
}

void ScaleFont(QWidget& widget, double factor) {
  const int pixels = ScaledDesignPixelSize(widget, factor);
  if (pixels == 0) {
    return;
  }
  QFont font = widget.font();
  font.setPixelSize(pixels);
  widget.setFont(font);
}

}  // namespace

int ScaledDesignPixelSize(const QWidget& widget, double factor) {
  const QVariant pixels = widget.property("designPixelSize");
  return pixels.isValid() ? std::max(1, Scaled(pixels.toInt(), factor)) : 0;
}

double DesignScaleFactor(const QWidget& widget) {
  const QScreen* screen = widget.screen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
  return dpi / kDesignDotsPerInch;
}

void ApplyDesignScale(QWidget& form, double factor) {
  ScaleFont(form, factor);
  const auto children = form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    child->setGeometry(Scaled(child->geometry(), factor));
    ScaleFont(*child, factor);
    if (auto* combo = qobject_cast<QComboBox*>(child)) {
      const QVariant itemHeight = combo->property("designItemHeight");
      if (itemHeight.isValid()) {
        combo->setItemDelegate(new FixedHeightDelegate(Scaled(itemHeight.toInt(), factor), combo));
      }
    }
  }
  form.resize(Scaled(form.width(), factor), Scaled(form.height(), factor));
}

void InstallJapaneseFontSubstitutes() {
  // Substitutes count only when the family itself is missing, so there is
  // no need to ask the font database first (which would load all of it).
  QFont::insertSubstitutions(QString::fromUtf8(kDesignFamily),
                             {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                              QStringLiteral("VL PGothic"), QStringLiteral("Noto Sans CJK JP")});
  // What the forms do not give a font of their own (error boxes, the entry
  // field's drop-down list) takes the same family: its texts are Japanese,
  // and a second font would be loaded for nothing.
  QFont font = QApplication::font();
  font.setFamily(QString::fromUtf8(kDesignFamily));
  QApplication::setFont(font);
}

QPoint PlaceWithin(const QRect& available, const QPoint& wanted, const QSize& frame) {
  if (!available.isValid()) {
    return wanted;
  }
  // Right and bottom edges first, so that a window larger than the screen
  // keeps its title bar and left edge in reach.
  const int x = std::max(std::min(wanted.x(), available.x() + available.width() - frame.width()),
                         available.x());
  const int y = std::max(std::min(wanted.y(), available.y() + available.height() - frame.height()),
                         available.y());
  return {x, y};
}

QPoint PlaceOnScreen(const QWidget& window, const QPoint& wanted) {
  const QScreen* screen = window.screen();
  QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  // At a fractional scale (150 %) the frame's edges are rounded to whole
  // screen pixels, which can add one: a pixel to spare keeps all of it on.
  const qreal ratio = window.devicePixelRatioF();
  if (available.isValid() && ratio != std::floor(ratio)) {
    available.adjust(0, 0, -1, -1);
  }
  return PlaceWithin(available, wanted, window.frameGeometry().size());
}
