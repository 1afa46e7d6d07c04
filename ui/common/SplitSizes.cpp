#include "SplitSizes.h"

#include <QSplitter>

#include <algorithm>

void setSplitSizes(QSplitter *splitter, const QList<int> &sizes)
{
    const int count = std::min(splitter->count(), int(sizes.size()));
    // Before the splitter has a size every size reads 0: the first panel is
    // then the one shown.
    const bool unsized = std::all_of(sizes.cbegin(), sizes.cend(), [](int size) { return size <= 0; });
    const auto collapsed = [&](int i) { return splitter->isCollapsible(i) && sizes[i] <= 0 && !(unsized && i == 0); };
    // Shown first, so the splitter sizes every panel it is to show.
    for (int i = 0; i < count; ++i)
        if (!collapsed(i))
            splitter->widget(i)->show();
    splitter->setSizes(sizes);
    for (int i = 0; i < count; ++i)
        if (collapsed(i))
            splitter->widget(i)->hide();
}
