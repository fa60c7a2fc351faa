#include "common/json_line.h"

#include <QJsonDocument>

namespace vt {

QString json_line(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace vt
