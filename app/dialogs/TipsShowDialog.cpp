/*
 * Shows the start-up tip about connection modes with a remind-again question. Yes and No end
 * exec() through done() with chosen codes, and closing rejects.
 */
#include "app/dialogs/TipsShowDialog.h"

#include "ui_TipsShowDialog.h"

TipsShowDialog::TipsShowDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TipsShowDialog>()) {
  ui->setupUi(this);
  setFixedSize(511, 320);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  ui->labelTipsShow->setText(tr("At this period, only Wi-Fi mode is available on the macOS "
                                "version.The USB mode is under development."));
  ui->labelTipsAsk->setText(tr("Next time you open the software, whether to continue to prompt?"));
}

TipsShowDialog::~TipsShowDialog() = default;

// done(0) gives the same code as reject(), so Yes and closing look alike to the caller.
void TipsShowDialog::on_btnYes_clicked() { done(0); }

void TipsShowDialog::on_btnNo_clicked() { done(1); }

void TipsShowDialog::on_closeBtn_clicked() { reject(); }
