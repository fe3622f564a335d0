// The floor for start-up: a frameless Qt window of the main window's size and place
// that does nothing else.
#include <QApplication>
#include <QWidget>

int main(int Argc, char* Argv[])
{
    QApplication Application(Argc, Argv);
    QWidget Window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    Window.setGeometry(267, 121, 424, 276);
    Window.show();
    return Application.exec();
}
