#pragma once
// Thread-safety: the window thread only, like every window.

#include <QDialog>

#include <memory>

namespace Ui {
class TAboutForm;
}

// The product's title, version, copyright line and maker, beside the product's picture.
class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;
    TAboutForm(const TAboutForm&) = delete;
    TAboutForm& operator=(const TAboutForm&) = delete;

    // What the main window's About command opens: a box without an owner, shown modally and
    // destroyed when it closes.
    static void Execute();

private:
    void FormCreate();

    std::unique_ptr<Ui::TAboutForm> ui;
};
