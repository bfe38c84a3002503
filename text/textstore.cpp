/*
 * Tells whether one character belongs to a word; outside positions never do.
 */
#include "textstore.h"

TextStore::~TextStore() = default;

bool TextStore::isWordCharacter(qsizetype position) const
{
    const QChar ch(at(position));
    return position >= 0 && position < length() && (ch.isLetterOrNumber() || ch == u'_');
}
