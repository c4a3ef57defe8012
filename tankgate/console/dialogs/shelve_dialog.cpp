#include "console/dialogs/shelve_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "storage/alarm_trail.h"

namespace tankgate::console {

QString ShelveDialog::quantityName(const std::string& quantity) {
    if (quantity == "percent") return tr("液位");
    if (quantity == "pressure") return tr("压力");
    if (quantity == "temperature") return tr("温度");
    return QString::fromStdString(quantity);
}

ShelveDialog::ShelveDialog(const QString& title, const std::vector<Option>& options, QWidget* parent)
    : QDialog(parent), options_(options) {
    setWindowTitle(tr("搁置报警"));
    setAccessibleName(tr("搁置报警"));
    setObjectName(QStringLiteral("shelve_dialog"));
    setStyleSheet(QStringLiteral(
        "#shelve_dialog{background:#0c1324;} QLabel{color:white;}"
        " QComboBox,QLineEdit{background:#232e42;color:white;border:1px solid #1daac8;border-radius:4px;padding:4px;}"
        " QComboBox QAbstractItemView{background:#232e42;color:white;selection-background-color:#1daac8;}"
        " QPushButton{background:#0b6f86;color:white;border:0px;border-radius:3px;padding:6px 14px;}"
        " QPushButton:disabled{background:#3a4558;color:#b8c0cc;}"));

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    heading->setAccessibleName(title);
    layout->addWidget(heading);

    auto* form = new QFormLayout;
    quantity_box = new QComboBox(this);
    quantity_box->setAccessibleName(tr("搁置的量"));
    for (const Option& o : options_) {
        quantity_box->addItem(quantityName(o.quantity) + (o.shelved ? tr(" (已搁置)") : QString()),
                              QString::fromStdString(o.quantity));
    }
    period_box = new QComboBox(this);
    period_box->setAccessibleName(tr("搁置时长"));
    for (int hours : kShelveHours) period_box->addItem(QString::number(hours) + tr(" 小时"), hours);
    comment_input = new QLineEdit(this);
    comment_input->setPlaceholderText(tr("备注(可选)"));
    comment_input->setAccessibleName(tr("搁置备注"));
    form->addRow(tr("报警"), quantity_box);
    form->addRow(tr("时长"), period_box);
    form->addRow(tr("备注"), comment_input);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    shelve_btn = new QPushButton(tr("搁置"), this);
    unshelve_btn = new QPushButton(tr("解除搁置"), this);
    cancel_btn = new QPushButton(tr("取消"), this);
    for (QPushButton* b : {shelve_btn, unshelve_btn, cancel_btn}) {
        b->setAccessibleName(b->text());
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);

    connect(shelve_btn, &QPushButton::clicked, this, [this] { choose(true); });
    connect(unshelve_btn, &QPushButton::clicked, this, [this] { choose(false); });
    connect(cancel_btn, &QPushButton::clicked, this, [this] {
        answered_ = true;
        reject();
    });
    connect(quantity_box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { quantityChanged(); });
    quantityChanged();
}

void ShelveDialog::quantityChanged() {
    const int i = quantity_box->currentIndex();
    const bool any = i >= 0 && i < static_cast<int>(options_.size());
    const bool shelved = any && options_[static_cast<std::size_t>(i)].shelved;
    shelve_btn->setEnabled(any);
    unshelve_btn->setEnabled(shelved);
}

void ShelveDialog::choose(bool shelve) {
    const int i = quantity_box->currentIndex();
    if (i < 0 || i >= static_cast<int>(options_.size())) return;
    choice_ = Choice{options_[static_cast<std::size_t>(i)].quantity, shelve ? period_box->currentData().toInt() : 0,
                     comment_input->text().trimmed()};
    answered_ = true;
    accept();
}

}  // namespace tankgate::console
