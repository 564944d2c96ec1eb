#pragma once
// Thread-safety: the GUI thread only, except TCPServerExecute, which runs on the listener's
// connection threads and touches no window.

#include <QMainWindow>

#include <memory>

namespace Ui {
class TMainForm;
}
class QAction;
class QEventLoop;
class QLabel;
class TBaseDoorlock;
class TcpConnection;
class TcpServer;

// The server's only top-level window. It owns the listener the PMS connects to, and gives the
// operator the encoder options, the password change, the test dialog and the About box.
// Closing it ends the server and needs the administrator password.
class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // FormCreate: fixes the date and time formats, sets the title and starts the listener.
    explicit TMainForm(QWidget* parent = nullptr);
    // FormDestroy: stops the listener.
    ~TMainForm() override;

    // Shows the window and runs its modal loop until the window closes.
    void ShowModal();

    void StartListener();
    void StopListener();

    // The listener; null before StartListener.
    TcpServer* TCPServer() const { return m_tcpServer.get(); }
    // The TLS listener; null unless TlsPortNo is set and its files are in order.
    TcpServer* TlsServer() const { return m_tlsServer.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    static void TCPServerExecute(TcpConnection& connection);

    void OptionActionExecute();
    void ChangePasswordActionExecute();
    void TestActionExecute();
    void AboutActionExecute();
    void ExitActionExecute();

    void linkMenuItem(QAction* item, QAction* action);
    // The FIAS link's state in the status bar, polled (the link's threads never touch a window).
    void ShowFiasState();

    std::unique_ptr<Ui::TMainForm> ui;
    std::unique_ptr<TcpServer> m_tcpServer;
    std::unique_ptr<TcpServer> m_tlsServer;
    QEventLoop* m_modalLoop = nullptr;
    QLabel* m_fiasState = nullptr;
};

// The main window while the interface runs; null otherwise.
extern TMainForm* MainForm;

// Runs the server's user interface around the given driver (which becomes Doorlock): creates
// the main window, shows it modally and destroys it when its loop ends.
void RunInterface(TBaseDoorlock* driver);

// Ends the interface from outside (SIGINT, SIGTERM): open dialogs and boxes are closed and the
// main window closes without asking for the password; later boxes go to standard error only.
// Before the main window runs its loop, it makes that loop end at once.
void StopInterface();
