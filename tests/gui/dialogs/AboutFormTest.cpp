// The About box: its texts, picture, the memo that stays out of reach, and the ways to close it.

#include "AboutFormUnit.h"
#include "DialogFixture.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

namespace {

// Builds and shows a fresh About form for each test and makes it the active window, so that key
// and focus checks act on it.
class AboutDialog : public ::testing::Test {
protected:
    void SetUp() override {
        m_form = std::make_unique<TAboutForm>();
        m_form->show();
        QApplication::setActiveWindow(m_form.get());
    }

    // A missing child records a non-fatal failure that names it and returns nullptr. Callers
    // therefore ASSERT on the pointer before using it.
    template <typename T> T* child(const char* name) const {
        auto* widget = m_form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    std::unique_ptr<TAboutForm> m_form;
};

TEST_F(AboutDialog, showsTitleVersionCopyrightAndCompanyBesideThePicture) {
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("关于 KelvoVantix门锁接口"));
    EXPECT_EQ(m_form->size(), QSize(413, 262));
    // Equal minimum and maximum sizes mean the form cannot be resized.
    EXPECT_EQ(m_form->minimumSize(), m_form->maximumSize());
    EXPECT_EQ(m_form->font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(m_form->font().pointSize(), 9);

    const struct {
        const char* name;
        QPoint corner;
        const char* text; // nullptr: ours, only required to be there
    } labels[] = {
        {"lblAppTitle", {156, 16}, "KelvoVantix门锁接口"},
        {"lblVersion", {156, 35}, "版本 1.0.0.0"},
        {"lblCopyright", {156, 53}, nullptr},
        {"lblCompany", {156, 72}, nullptr},
    };
    for (const auto& l : labels) {
        auto* label = child<QLabel>(l.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->pos(), l.corner) << l.name;
        if (l.text != nullptr) {
            EXPECT_EQ(label->text(), QString::fromUtf8(l.text)) << l.name;
        } else {
            EXPECT_FALSE(label->text().trimmed().isEmpty()) << l.name;
        }
        // Sized to its text, and clear of the memo below and the form's right edge.
        EXPECT_GE(label->width(), label->sizeHint().width()) << l.name;
        // QRect::right() is x + width - 1. A label at x 156 that is 100 wide has right 255.
        EXPECT_LE(label->geometry().right(), m_form->width()) << l.name;
        // The memo's top edge is at y 96 (see its geometry in the next test), so every label must
        // end above it.
        EXPECT_LT(label->geometry().bottom(), 96) << l.name;
    }
    EXPECT_TRUE(child<QLabel>("lblCopyright")->text().contains(QStringLiteral("(C)")));

    auto* image = child<QLabel>("Image1");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->geometry(), QRect(12, 12, 132, 238));
    // A label without a pixmap gives an empty pixmap with a 0x0 image, so the size ASSERT stops
    // the test at that point.
    const QImage picture = image->pixmap().toImage();
    ASSERT_EQ(picture.size(), QSize(132, 238));
    // A drawn picture of coloured rings, not a blank: many distinct colours.
    QSet<QRgb> colours;
    // Sampling every second pixel in both directions reads 66 x 119 = 7854 pixels. A flat fill
    // would give a set of one colour.
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2) {
            colours.insert(picture.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 50);

    auto* ok = child<QPushButton>("btnOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->geometry(), QRect(330, 230, 73, 23));
    // The "&O" makes Alt+O the button's mnemonic, which the closing test relies on.
    EXPECT_EQ(ok->text(), QStringLiteral("确定(&O)"));
}

TEST_F(AboutDialog, theMemoIsEmptyAndCannotBeFocusedOrEdited) {
    auto* memo = child<QPlainTextEdit>("mmo");
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->geometry(), QRect(156, 96, 245, 125));
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    // A disabled widget takes neither focus nor input, and the steps below check both.
    EXPECT_FALSE(memo->isEnabled());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Focus is requested directly, then typing and a click are tried; none of them may reach the
    // disabled memo.
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("abc"));
    QTest::mouseClick(memo->viewport(), Qt::LeftButton);
    EXPECT_FALSE(memo->hasFocus());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    // Tab never lands on it either.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(m_form.get(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), memo);
    }
}

TEST_F(AboutDialog, closesWithItsButtonAltOAndTheCloseBox) {
    const struct {
        const char* way;
        std::function<void(TAboutForm*)> close;
        QDialog::DialogCode result;
    } ways[] = {
        {"button",
         [](TAboutForm* form) {
             QTest::mouseClick(form->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
         },
         QDialog::Accepted},
        {"Alt+O", [](TAboutForm* form) { QTest::keyClick(form, Qt::Key_O, Qt::AltModifier); },
         QDialog::Accepted},
        {"close box", [](TAboutForm* form) { form->close(); }, QDialog::Rejected},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        // Each way gets a fresh form, because the previous way closed the old one and its result()
        // would carry over.
        m_form = std::make_unique<TAboutForm>();
        m_form->show();
        QApplication::setActiveWindow(m_form.get());
        // Waiting for activation makes the key events of the Alt+O way reach this form and not an
        // earlier window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
        w.close(m_form.get());
        // A mnemonic presses its button with an animated click: it lands a moment later.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !m_form->isVisible(); }, 2000));
        // The button and its mnemonic accept the dialog. close() ends it as Rejected, which is
        // what a QDialog gives when it is closed without accept.
        EXPECT_EQ(m_form->result(), w.result);
    }
}

} // namespace
