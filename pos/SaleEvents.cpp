#include "pos/SaleEvents.h"

#include "outputs/StreamLog.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"

#include <QMetaMethod>

namespace {

QByteArray Number(qulonglong value)
{
    return QByteArray::number(value);
}

} // namespace

SaleEvents::SaleEvents(QObject *parent, const POSController &controller, const POSModel &model, int Lane)
    : QObject(parent)
    , model(model)
    , lane(Lane)
{
    connect(&controller, &POSController::Item, this, [this](qulonglong Qty, const QString &strName, int Price) {
        if (!open) {
            open = true;
            ++sale;
        }
        Line("ring-up", Qty, strName, Price);
    });
    connect(&model, &POSModel::ItemDeleted, this, [this](qulonglong Qty, const QString &strName, int Price) {
        Line("delete", Qty, strName, Price);
    });
    connect(&controller, &POSController::Canceled, this, [this] {
        Emit("cancel", "\"total\":" + Number(total));
        open = false;
        total = 0;
    });
    connect(&controller, &POSController::Completed, this, [this](qulonglong Cash) {
        Emit("pay", "\"total\":" + Number(total) + ",\"paid\":" + Number(Cash) + ",\"change\":" + Number(Cash - total));
        open = false;
        total = 0;
    });
}

bool SaleEvents::Heard() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&SaleEvents::Event));
}

void SaleEvents::Line(const char *strRequest, qulonglong Qty, const QString &strName, int Price)
{
    total = model.GetTotal();
    if (!Heard())
        return;
    Emit(strRequest, "\"item\":" + StreamLog::JsonString(strName.toUtf8()) + ",\"quantity\":" + Number(Qty)
                         + ",\"price\":" + QByteArray::number(Price) + ",\"amount\":" + Number(LineTotal(Qty, Price))
                         + ",\"total\":" + Number(total));
}

void SaleEvents::Emit(const char *strRequest, const QByteArray &fields)
{
    if (!Heard())
        return;
    emit Event("{\"lane\":" + QByteArray::number(lane) + ",\"sale\":" + Number(sale) + ",\"time\":\""
               + StreamLog::Now() + "\",\"request\":\"" + strRequest + "\"," + fields + '}');
}
