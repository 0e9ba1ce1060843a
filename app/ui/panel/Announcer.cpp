#include "app/ui/panel/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

namespace vantorel {

namespace {

// The alert role (ATSPI_ROLE_ALERT through Qt's bridge), which screen readers speak when it
// shows, with the announcement as its name.
class AnnouncerAccessible : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* announcerFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("vantorel::Announcer") && object && object->isWidgetType() &&
        object->objectName() == QLatin1String("announcer"))
        return new AnnouncerAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

Announcer::Announcer(QWidget* parent) : QLabel(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(announcerFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("announcer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 1, 1);
    hide();
}

void Announcer::announce(const QString& text) {
    said_ << text;
    // Shown anew for each announcement, on a later turn of the event loop than its hiding, so
    // that the bridge reports both changes (a screen reader speaks an alert when it shows).
    hide();
    setText(text);
    // The new name first, so that a reader who caches names has it when the alert shows.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QTimer::singleShot(0, this, [this] {
        show();
        raise();
    });
}

}  // namespace vantorel
