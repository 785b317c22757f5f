#pragma once
// What the chat tests look for in a text document beyond its plain text.

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

// Whether any part of the document is a link.
inline bool DocumentHasAnchor(const QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return true;
    return false;
}
