#include "kit/edit_mask.h"

namespace {

// Characters with a meaning of their own in Qt's input masks: as literals
// they need an escape.
bool IsQtMaskCharacter(QChar c) { return QStringLiteral("AaNnXx90Dd#HhBb<>!\\[]{};").contains(c); }

// The mask's character for Qt, or a null QChar when `c` is a literal.
QChar QtPlaceholder(QChar c) {
    switch (c.unicode()) {
    case 'L': return 'A';
    case 'l': return 'a';
    case 'A': return 'N';
    case 'a': return 'n';
    case 'C': return 'X';
    case 'c': return 'x';
    case '0': return '9';
    case '9': return '0';
    case '#': return '#';
    default: return {};
    }
}

// The three fields, split at unescaped ';'.
std::vector<QString> Fields(const QString& editMask) {
    std::vector<QString> fields(1);
    for (qsizetype i = 0; i < editMask.size(); ++i) {
        QChar c = editMask[i];
        if (c == '\\' && i + 1 < editMask.size()) {
            fields.back() += c;
            fields.back() += editMask[++i];
        } else if (c == ';' && fields.size() < 3) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

void AddLiteral(TKitEditMask& mask, QChar c) {
    if (IsQtMaskCharacter(c)) mask.InputMask += '\\';
    mask.InputMask += c;
    mask.Editable.push_back(false);
}

} // namespace

TKitEditMask ParseEditMask(const QString& editMask) {
    TKitEditMask mask;
    std::vector<QString> fields = Fields(editMask);
    const QString& pattern = fields[0];
    if (fields.size() > 1 && fields[1].startsWith('0')) mask.SaveLiterals = false;
    if (fields.size() > 2 && !fields[2].isEmpty()) mask.Blank = fields[2][0];
    if (pattern.isEmpty()) return mask;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        QChar c = pattern[i];
        if (c == '\\') {
            if (i + 1 < pattern.size()) AddLiteral(mask, pattern[++i]);
        } else if (c == '<' && i + 1 < pattern.size() && pattern[i + 1] == '>') {
            mask.InputMask += '!';
            ++i;
        } else if (c == '>' || c == '<') {
            mask.InputMask += c;
        } else if (c == '!') {
            // Qt keeps each character where it was typed; nothing to add.
        } else if (c == '_') {
            AddLiteral(mask, ' ');
        } else if (QChar q = QtPlaceholder(c); !q.isNull()) {
            mask.InputMask += q;
            mask.Editable.push_back(true);
        } else {
            AddLiteral(mask, c);
        }
    }
    if (mask.Editable.empty()) {
        // Literals only: nothing to type, so no mask.
        mask.InputMask.clear();
        return mask;
    }
    mask.InputMask += ';';
    mask.InputMask += mask.Blank;
    return mask;
}

QString MaskedValue(const TKitEditMask& mask, const QString& shownText) {
    if (mask.InputMask.isEmpty()) return shownText;
    QString value;
    for (size_t i = 0; i < mask.Editable.size() && qsizetype(i) < shownText.size(); ++i) {
        QChar c = shownText[qsizetype(i)];
        if (mask.Editable[i])
            value += c == mask.Blank ? QChar(' ') : c;
        else if (mask.SaveLiterals)
            value += c;
    }
    return value;
}
