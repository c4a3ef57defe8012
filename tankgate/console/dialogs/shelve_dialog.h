// The shelving dialog of one alarm-list row: shelve one quantity's alarm for 1, 8 or 24 hours,
// or end a shelf before its time, with an optional comment.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

namespace tankgate::console {

class ShelveDialog : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        std::string quantity;  // "percent", "pressure" or "temperature"
        int hours = 0;         // 1, 8 or 24; 0 ends the shelf
        QString comment;
    };
    struct Option {
        std::string quantity;
        bool shelved = false;
    };

    // `options`: the row's quantities that may be shelved or are; `title`: position and tank.
    ShelveDialog(const QString& title, const std::vector<Option>& options, QWidget* parent = nullptr);

    // What the operator chose; none after "取消".
    const std::optional<Choice>& choice() const { return choice_; }
    // A button was pressed (before the dialog ran, when a test pressed it).
    bool answered() const { return answered_; }

    // The quantity's name as the alarm list shows it ("液位", "压力", "温度").
    static QString quantityName(const std::string& quantity);

    QComboBox* quantity_box = nullptr;
    QComboBox* period_box = nullptr;
    QLineEdit* comment_input = nullptr;
    QPushButton* shelve_btn = nullptr;
    QPushButton* unshelve_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    void choose(bool shelve);
    void quantityChanged();

    std::vector<Option> options_;
    std::optional<Choice> choice_;
    bool answered_ = false;
};

}  // namespace tankgate::console
