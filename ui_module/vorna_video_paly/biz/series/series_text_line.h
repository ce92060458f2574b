#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace vorna::internal {

// A line of text of the series panel's headers, in its owner's font and
// colour, vertically centred. UI event loop only.
class TextLine : public QWidget {
 public:
  TextLine(QFont font, QColor colour, QWidget* parent);

  void setText(QString text);
  const QString& text() const { return m_text; }
  double textWidth() const;
  // The end of a text that does not fit fades out instead of being cut.
  bool fadeOverflow = false;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont m_font;
  QColor m_colour;
  QString m_text;
};

}  // namespace vorna::internal
