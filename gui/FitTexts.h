#pragma once
// Thread-safety: the GUI thread only.

#include <QSize>

class QWidget;

// The windows are laid out for their Chinese texts, at fixed positions and sizes. English words
// can be wider, and Latin letters reach below the line ("y", "p", "g") where Chinese glyphs do
// not. While a program's English texts are installed, each label, check box, radio button and
// push button of the window that is placed by hand and is smaller than its text grows to it: in
// height about its middle (the text stays on its line), in width away from the side its text is
// aligned to. In Chinese nothing changes. Call it once the window's texts are set.
void fitEnglishTexts(QWidget& window);

// The size that the widget's text needs (a label, check box, radio button or push button), or
// an empty size for any other widget.
QSize textNeeds(const QWidget& widget);
