/*
 * Packs both texts as UTF-8 attributes and emits the signal before handing them to the store call.
 */
#include "DesktopAccountSession.h"

void DesktopAccountSession::SetNameAndEmail(const QString& name, const QString& email) {
    AccountAttributes attributes;
    attributes.email = email.toUtf8().toStdString();
    attributes.fullName = name.toUtf8().toStdString();
    emit updateFullNameAndEmail(name, email);
    StoreAccountAttributes(attributes);
}
