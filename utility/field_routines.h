// utility/field_routines.h
// The field routines every page and dialog of the utility uses: focusing a field, limiting
// its length, and the checks of an entry with their messages.
#pragma once
#include <string>

#include "utility/utility_names.h"

class QWidget;

namespace vlzt {

// The text of a line, text box, combo box or spin box field, its first `size` characters
// (UTF-8). Empty for other widgets.
std::string FieldText(QWidget* field, int size = kFieldReadSize);

// Gives `field` the focus, selects its whole text and brings `dialog` to the foreground.
void FocusAndSelectField(QWidget* dialog, QWidget* field);

// Lets `field` hold at most size - 1 characters (1 when size is below 3); with focus 1 also
// focuses it and brings `dialog` to the foreground.
void LimitFieldText(int focus, QWidget* dialog, QWidget* field, int size);

// 1 when the field holds a character other than a space. Otherwise focuses it and shows
// "You must enter a valid <label>" (logged as an error); 0.
int vlZTUTL_ValidateEntry(QWidget* dialog, QWidget* field, const std::string& label);

// 1 when the field holds no illegal `character` and, when `required` is 1, is not empty.
// `character` 32 refuses a space; -1 or -3 a single quote, a hash or an exclamation mark
// (named in that order); any other value that character. A refusal focuses the field and
// shows why (logged as an error); 0.
int vlUTL_ValidateChars(QWidget* dialog, QWidget* field, const std::string& label, int character,
                        int required);

}  // namespace vlzt
