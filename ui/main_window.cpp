#include "main_window.h"

#include <QFile>

#include "application.h"
#include "open_dialog.h"
#include "ui_main_window.h"

namespace zorvek {

namespace {

// Runs a handler's work; a failure is shown in the error box and goes no further, so
// no exception ever unwinds through Qt's frames and the window stays usable.
template <typename Work>
void Handle(Work&& DoWork)
{
    try {
        DoWork();
    } catch (const std::exception& Error) {
        TApplication::Instance().ShowException(Error);
    }
}

}  // namespace

TForm1::TForm1(TPortAccess& PortAccess, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::FramelessWindowHint),
      FUi(std::make_unique<Ui::TForm1>()),
      FGameDoctor1(std::make_unique<TGameDoctor>(nullptr, PortAccess)),
      FOpenDialog1(new TOpenDialog(this))
{
    FGameDoctor1->SetName("GameDoctor1");
    FGameDoctor1->SetPort(ppLPT1);
    FGameDoctor1->SetOnProgress(
        [this](TGameDoctorAction Action, const std::string&, std::uint8_t, std::uint8_t Progress) {
            GameDoctor1Progress(Action, Progress);
        });
    FUi->setupUi(this);
    move(StoredPosition);
    FUi->ComboBox1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::ComboBox1Change()
{
    Handle([this] {
        FGameDoctor1->SetPort(FUi->ComboBox1->currentText() == "1" ? ppLPT1 : ppLPT2);
    });
}

void TForm1::BtnexitClick()
{
    close();
}

void TForm1::btnsendClick()
{
    Handle([this] {
        FPortHolder(FGameDoctor1->PortBase(), [this] {
            FGameDoctor1->SendFile(QFile::encodeName(FOpenDialog1->FileName()).toStdString());
        });
    });
}

void TForm1::btnopenClick()
{
    Handle([this] {
        FOpenDialog1->SetFileName("*.v64");
        if (!FOpenDialog1->Execute()) return;
        FUi->Label5->setText(FOpenDialog1->FileName());
        FUi->Label5->adjustSize();
    });
}

// Waiting and connected start the gauge afresh; each block sent moves it on.
void TForm1::GameDoctor1Progress(TGameDoctorAction Action, std::uint8_t Progress)
{
    FUi->Gauge1->SetProgress(Action == gdaSending ? Progress : TGauge::MinValue);
}

}  // namespace zorvek
