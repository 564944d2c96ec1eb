#pragma once
// Thread-safety: the window thread only, like every window. Its calls into the driver and the
// record store share their locks with the connection threads.

#include "platform/DateTime.h"

#include <QDialog>

#include <memory>

class QLineEdit;

namespace Ui {
class TDoorlockTestForm;
}

// Drives the encoder by hand: open and close the port, beep, and write, read and erase a guest
// card. A card is written the way a PMS issue request writes one, with the room, the stay and
// the copy flag taken from the fields and the guest name "Test". The dialog shows no messages of
// its own: the driver logs every outcome.
class TDoorlockTestForm : public QDialog {
    Q_OBJECT

public:
    explicit TDoorlockTestForm(QWidget* parent = nullptr);
    ~TDoorlockTestForm() override;
    TDoorlockTestForm(const TDoorlockTestForm&) = delete;
    TDoorlockTestForm& operator=(const TDoorlockTestForm&) = delete;

    // What the main window's test command opens: a dialog without an owner, shown modally and
    // destroyed when it closes.
    static void Execute();

private:
    void FormCreate();
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    // The box's text as a date-time; a text that does not parse shows the conversion error and
    // gives false, so that the caller stops before anything reaches the encoder.
    bool fieldToDateTime(const QLineEdit* field, TDateTime& value);

    std::unique_ptr<Ui::TDoorlockTestForm> ui;
};
