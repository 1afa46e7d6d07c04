#pragma once

// What the list reader and the list-file observer ask of the lists pane
// when it is the pane right of the sidebar (the shown pane). The lists
// view controller implements it beside QObject; anything else under that
// key is left alone.
class TRVListsPane {
public:
    virtual ~TRVListsPane() = default;
    virtual void showSelectedList() = 0;
    virtual void updateListStatus() = 0;
    virtual void reloadAddresses() = 0;
};
