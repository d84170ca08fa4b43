#pragma once

#include <QWidget>

// The keypad on which the operator types a quantity or a cash amount. It only
// keeps the number and reports every change; showing it is up to the owner.
class NumPad : public QWidget
{
    Q_OBJECT
public:
    explicit NumPad(QWidget *parent = nullptr);

    qulonglong GetCount() const;
    void Reset();

Q_SIGNALS:
    void Updated(qulonglong Count);

private:
    void Press(const QString &strKey);
    void SetCount(qulonglong value);

    qulonglong count = 0;
};
