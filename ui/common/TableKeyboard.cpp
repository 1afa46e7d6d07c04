/*
 * Switches off a view's own Tab navigation; a null view is ignored.
 */
#include "TableKeyboard.h"

#include <QAbstractItemView>

void setUpTableKeyboard(QAbstractItemView *table)
{
    if (table)
        table->setTabKeyNavigation(false);
}
