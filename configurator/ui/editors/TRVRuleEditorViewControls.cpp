// The controls tab of the rule editor: its widgets, how they are drawn from
// the rule and what each writes into it.
#include "configurator/engine/editors/RuleEditorFields.h"
#include "RuleEditorWidgets.h"
#include "TRVRuleEditorViewController.h"

#include "model/RuleWriteProblems.h"
#include "model/state/FirewallModel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

namespace {

// Builds the widgets of the editor's controls tab and carries changes between them and the rule in
// both directions. A user's change goes through edit, which writes it into the rule and redraws
// when the change asks for it. The other way, loadRule computes a view state from the rule and the
// lists in m_menus, and applyViewState puts that state on the widgets. m_applying is raised during
// the drawing, so that signals set off by it are not written back into the rule. The widgets must
// exist before they are connected, and lists must be filled before a selection is made in them.
MenuComboBox *fixedPopup(const QStringList &titles, QWidget *parent)
{
    auto *popup = new MenuComboBox(parent);
    QList<MenuEntry> entries;
    // A title's position becomes its index, and the handlers pass that index on to RuleEdits, so
    // the order of the titles carries meaning.
    for (const QString &title : titles)
        entries << MenuEntry{MenuEntry::Kind::item, title, {}, {}, {}, {}};
    popup->setEntries(entries);
    return popup;
}

// Makes a line edit that takes only what RuleFieldValidator accepts. setValidator takes no
// ownership, so the validator gets the field as its parent and goes with it. With a validator set,
// pressing Return on unacceptable input emits neither returnPressed nor editingFinished, so the
// handlers are not run by it.
QLineEdit *ruleField(QWidget *parent, const QString &placeholder)
{
    auto *field = new QLineEdit(parent);
    field->setValidator(new RuleFieldValidator(field));
    field->setPlaceholderText(placeholder);
    return field;
}

// A field shown as the last item of a pop-up's menu.
QWidgetAction *fieldItem(QMenu *menu, const QString &label, QLineEdit *field)
{
    // The holder and the field may both come without a parent: the layout moves the field into the
    // holder, and setDefaultWidget hands the holder to the action.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->addWidget(new QLabel(label, holder));
    layout->addWidget(field, 1);
    // The action belongs to the menu's parent, not to the menu. QMenu::clear deletes actions the
    // menu owns, so this one survives the menu being cleared and filled again.
    auto *item = new QWidgetAction(menu->parent());
    item->setDefaultWidget(holder);
    return item;
}

// Three outcomes: true shows the widget, false hides it, and an empty value leaves its visibility
// as it was.
void setShown(QWidget *widget, const std::optional<bool> &visible)
{
    if (visible)
        widget->setVisible(*visible);
}

// Sets the text only when it differs, so a field being typed in keeps its
// cursor.
void setFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

// Fills one Endpoint and lays it out in parent, the group box made for it. Called once for each
// end of the rule; only the address placeholder and the object names differ.
void TRVRuleEditorViewController::buildEndpoint(Endpoint &end, RuleEndpoint which, QWidget *parent)
{
    const bool isSource = which == RuleEndpoint::source;
    end.notButton = new QCheckBox(tr("not"), parent);
    end.kind = fixedPopup(RuleEditorItems::addressKindTitles(), parent);
    end.groups = new MenuComboBox(parent);
    end.address = ruleField(parent, isSource ? tr("Source address") : tr("Destination address"));
    end.portLabel = new QLabel(tr("Port"), parent);
    end.portKind = fixedPopup(RuleEditorItems::portKindTitles(), parent);
    end.ports = new QLineEdit(parent);
    // The ports are only displayed here: applyViewState sets the text and no handler reads it
    // back.
    end.ports->setReadOnly(true);
    end.portService = new MenuComboBox(parent);
    end.portService->setItemDelegate(new ServiceItemDelegate(end.portService));
    // Object names are plain literals, so translation leaves them alone. For the source they come
    // out as popup_source, popup_sourceGroups, txt_source, popup_sourcePort, txt_sourcePort and
    // popup_sourcePortService.
    const QString name = isSource ? QStringLiteral("source") : QStringLiteral("destination");
    end.kind->setObjectName(QStringLiteral("popup_") + name);
    end.groups->setObjectName(QStringLiteral("popup_") + name + QStringLiteral("Groups"));
    end.address->setObjectName(QStringLiteral("txt_") + name);
    end.portKind->setObjectName(QStringLiteral("popup_") + name + QStringLiteral("Port"));
    end.ports->setObjectName(QStringLiteral("txt_") + name + QStringLiteral("Port"));
    end.portService->setObjectName(QStringLiteral("popup_") + name + QStringLiteral("PortService"));

    // Each row says what it sets: the address, then its port.
    auto *grid = new QGridLayout(parent);
    auto *addressLabel = new QLabel(tr("Address"), parent);
    addressLabel->setBuddy(end.kind);
    grid->addWidget(addressLabel, 0, 0);
    grid->addWidget(end.kind, 0, 1);
    // The set pop-up and the address field share the same cells (row 0, columns 2 and 3). They
    // would overlap if both were shown; the view state carries a separate visibility for each.
    grid->addWidget(end.groups, 0, 2, 1, 2);
    grid->addWidget(end.address, 0, 2, 1, 2);
    grid->addWidget(end.notButton, 0, 4);
    grid->addWidget(end.portLabel, 1, 0);
    grid->addWidget(end.portKind, 1, 1);
    grid->addWidget(end.ports, 1, 2);
    grid->addWidget(end.portService, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(4);
}

// Makes the widgets, lays them out and connects them. The widget returned has no parent yet, so
// the caller has to place it in one that will own it.
QWidget *TRVRuleEditorViewController::buildControls()
{
    auto *controls = new QWidget;
    auto *form = new QGridLayout;
    auto label = [controls](const QString &text) { return new QLabel(text, controls); };

    popup_ruleType = fixedPopup(RuleEditorItems::ruleTypeTitles(), controls);
    // Two blank items hold the places; applyViewState puts in the titles that come with the view
    // state.
    popup_action = fixedPopup({QString(), QString()}, controls);
    popup_action->setObjectName(QStringLiteral("popup_action"));
    btn_quick = new QCheckBox(tr("quick"), controls);
    btn_log = new QCheckBox(tr("log"), controls);
    popup_direction = fixedPopup(RuleEditorItems::directionTitles(), controls);
    popup_version = fixedPopup(RuleEditorItems::versionTitles(), controls);
    popup_interface = new MenuComboBox(controls);
    popup_interface->setObjectName(QStringLiteral("popup_interface"));
    popup_protocol = new MenuButton(controls);
    popup_protocol->setObjectName(QStringLiteral("popup_protocol"));
    // Made without a parent because fieldItem moves it into the menu's holder. It has no
    // validator, unlike field_customuser, so Return is reported for whatever was typed and
    // addCustomProtocolFromField decides whether to take it.
    field_customproto = new QLineEdit;
    field_customproto->setObjectName(QStringLiteral("field_customproto"));
    field_customproto->setPlaceholderText(tr("name or number"));
    popup_protocol->setTrailingAction(fieldItem(popup_protocol->menu(), tr("Other:"), field_customproto));
    label_flags = label(tr("Flags"));
    popup_flags = fixedPopup(RuleEditorItems::flagsTitles(), controls);
    label_states = label(tr("State"));
    popup_states = fixedPopup(RuleEditorItems::statesTitles(), controls);
    popup_user = new MenuButton(controls);
    popup_user->setObjectName(QStringLiteral("popup_user"));
    field_customuser = ruleField(nullptr, tr("user id"));
    field_customuser->setObjectName(QStringLiteral("field_customuser"));
    popup_user->setTrailingAction(fieldItem(popup_user->menu(), tr("UID:"), field_customuser));
    popup_dummynet = new MenuComboBox(controls);
    popup_dummynet->setObjectName(QStringLiteral("popup_dummynet"));

    auto *checks = new QHBoxLayout;
    checks->addWidget(btn_quick);
    checks->addWidget(btn_log);
    checks->addStretch();
    // The row goes up in the call that places the last item of a line. Type and Action therefore
    // share row 0, User and the two check boxes row 4, and the dummynet pop-up ends on row 5,
    // across columns 1 to 3.
    int row = 0;
    form->addWidget(label(tr("Type")), row, 0);
    form->addWidget(popup_ruleType, row, 1);
    form->addWidget(label(tr("Action")), row, 2);
    form->addWidget(popup_action, row++, 3);
    form->addWidget(label(tr("Direction")), row, 0);
    form->addWidget(popup_direction, row, 1);
    form->addWidget(label(tr("Interface")), row, 2);
    form->addWidget(popup_interface, row++, 3);
    form->addWidget(label(tr("Family")), row, 0);
    form->addWidget(popup_version, row, 1);
    form->addWidget(label(tr("Protocol")), row, 2);
    form->addWidget(popup_protocol, row++, 3);
    form->addWidget(label_flags, row, 0);
    form->addWidget(popup_flags, row, 1);
    form->addWidget(label_states, row, 2);
    form->addWidget(popup_states, row++, 3);
    form->addWidget(label(tr("User")), row, 0);
    form->addWidget(popup_user, row, 1);
    form->addLayout(checks, row++, 2, 1, 2);
    form->addWidget(popup_dummynet, row++, 1, 1, 3);
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    form->setVerticalSpacing(4);

    auto *sourceBox = new QGroupBox(tr("From"), controls);
    buildEndpoint(source, RuleEndpoint::source, sourceBox);
    auto *destinationBox = new QGroupBox(tr("To"), controls);
    buildEndpoint(destination, RuleEndpoint::destination, destinationBox);

    label_args = label(tr("Arguments"));
    txt_args = ruleField(controls, tr("label, tag, max-src-conn ..."));
    txt_args->setObjectName(QStringLiteral("txt_args"));
    label_rdr = label(tr("Redirect to"));
    txt_rdrAddress = ruleField(controls, tr("address"));
    txt_rdrAddress->setObjectName(QStringLiteral("txt_rdrAddress"));
    txt_rdrPorts = ruleField(controls, tr("ports"));
    txt_rdrPorts->setObjectName(QStringLiteral("txt_rdrPorts"));
    auto *extra = new QGridLayout;
    extra->addWidget(label_args, 0, 0);
    extra->addWidget(txt_args, 0, 1, 1, 2);
    extra->addWidget(label_rdr, 1, 0);
    extra->addWidget(txt_rdrAddress, 1, 1);
    extra->addWidget(txt_rdrPorts, 1, 2);
    label_problem = new QLabel(controls);
    label_problem->setObjectName(QStringLiteral("label_problem"));
    // Plain text keeps QLabel from rendering a message as rich text when it happens to contain
    // something like markup.
    label_problem->setTextFormat(Qt::PlainText);
    label_problem->setWordWrap(true);
    label_problem->setStyleSheet(QStringLiteral("color: #b00020;"));
    extra->addWidget(label_problem, 2, 1, 1, 2);
    extra->setColumnStretch(1, 2);
    extra->setColumnStretch(2, 1);

    auto *layout = new QVBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(sourceBox);
    layout->addWidget(destinationBox);
    layout->addLayout(extra);
    // Comes last because connectControls uses the widget pointers set above, including those of
    // both endpoints.
    connectControls();
    return controls;
}

// The change returns true to have the controls redrawn and false to leave them as they are. The
// m_applying test matters for the line edits: hiding a focused field during drawing can take its
// focus and emit editingFinished, which would otherwise write into the rule half way through.
void TRVRuleEditorViewController::edit(const std::function<bool(TRVRule &)> &change)
{
    if (!m_rule || m_applying)
        return;
    if (change(*m_rule))
        refreshAfterEdit();
}

// The outer lambdas outlive this call, so they copy which and the widget pointers. The inner ones
// may capture by reference, because edit runs the change before it returns.
void TRVRuleEditorViewController::connectEndpoint(Endpoint &end, RuleEndpoint which)
{
    connect(end.notButton, &QCheckBox::clicked, this,
            [this, which](bool on) { edit([&](TRVRule &r) { return RuleEdits::setNot(r, which, on); }); });
    connect(end.kind, &QComboBox::activated, this, [this, which](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setAddressKind(r, which, index, allGroups()); });
    });
    MenuComboBox *groups = end.groups;
    connect(groups, &QComboBox::activated, this, [this, which, groups](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setAddressSet(r, which, groups->value(index)); });
    });
    // The sets are fetched again each time the list opens. They go into m_menus first, since
    // loadRule computes the state from there, and loadRule follows the refill to select the rule's
    // entry among the new ones.
    connect(groups, &MenuComboBox::aboutToShowPopup, this, [this, groups] {
        m_menus.addressSets = addressSetEntries();
        groups->setEntries(m_menus.addressSets);
        loadRule();
    });
    QLineEdit *address = end.address;
    // editingFinished comes on Return or when the field loses focus, so the rule is not rewritten
    // at every keystroke.
    connect(address, &QLineEdit::editingFinished, this, [this, which, address] {
        edit([&](TRVRule &r) { return RuleEdits::setAddress(r, which, address->text()); });
    });
    MenuComboBox *service = end.portService;
    connect(end.portKind, &QComboBox::activated, this, [this, which, service](int index) {
        // The service list appears at once for index 2 and goes for the others, whether or not
        // setPortKind then asks for a redraw. The test repeats the one in edit, so nothing is
        // shown or hidden while the controls are being drawn.
        if (m_rule && !m_applying)
            service->setVisible(index == 2);
        edit([&](TRVRule &r) { return RuleEdits::setPortKind(r, which, index); });
    });
    connect(service, &QComboBox::activated, this, [this, which, service](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setPortService(r, which, service->value(index)); });
    });
}

// QComboBox::activated and QCheckBox::clicked report user actions only, not setCurrentIndex or
// setChecked, so drawing does not set them off. popup_ruleType gets no handler, as applyViewState
// keeps it disabled.
void TRVRuleEditorViewController::connectControls()
{
    connect(popup_action, &QComboBox::activated, this,
            [this](int index) { edit([&](TRVRule &r) { return RuleEdits::setAction(r, ruleType(), index); }); });
    connect(btn_quick, &QCheckBox::clicked, this,
            [this](bool on) { edit([&](TRVRule &r) { return RuleEdits::setQuick(r, on); }); });
    connect(btn_log, &QCheckBox::clicked, this,
            [this](bool on) { edit([&](TRVRule &r) { return RuleEdits::setLog(r, on); }); });
    connect(popup_version, &QComboBox::activated, this,
            [this](int index) { edit([&](TRVRule &r) { return RuleEdits::setVersion(r, index); }); });
    connect(popup_direction, &QComboBox::activated, this,
            [this](int index) { edit([&](TRVRule &r) { return RuleEdits::setDirection(r, index); }); });
    connect(popup_interface, &QComboBox::activated, this, [this](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setInterface(r, index, popup_interface->itemText(index)); });
    });
    connect(popup_protocol, &MenuButton::activated, this, [this](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setProtocol(r, index, popup_protocol->title(index)); });
    });
    // As with the address sets, the fresh list goes into m_menus before loadRule reads it, and the
    // selection is drawn after the refill.
    connect(popup_protocol, &MenuButton::aboutToShow, this, [this] {
        m_menus.protocols = protocolEntries();
        popup_protocol->setEntries(m_menus.protocols);
        loadRule();
    });
    connect(field_customproto, &QLineEdit::returnPressed, this, [this] { addCustomProtocolFromField(); });
    // The first edit after a refusal removes the red border that addCustomProtocolFromField put
    // there.
    connect(field_customproto, &QLineEdit::textEdited, this,
            [this] { field_customproto->setStyleSheet(QString()); });
    connect(popup_flags, &QComboBox::activated, this, [this](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setFlags(r, index, popup_flags->itemText(index)); });
    });
    connect(popup_states, &QComboBox::activated, this,
            [this](int index) { edit([&](TRVRule &r) { return RuleEdits::setStates(r, index); }); });
    connectEndpoint(source, RuleEndpoint::source);
    connectEndpoint(destination, RuleEndpoint::destination);
    connect(txt_args, &QLineEdit::editingFinished, this,
            [this] { edit([&](TRVRule &r) { return RuleEdits::setArgs(r, txt_args->text()); }); });
    connect(popup_user, &MenuButton::activated, this, [this](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setUser(r, popup_user->value(index)); });
    });
    // A refused user id returns false: the menu stays open with the text in it and nothing is
    // redrawn. An accepted one closes the menu, and the redraw then empties the field.
    connect(field_customuser, &QLineEdit::returnPressed, this, [this] {
        edit([&](TRVRule &r) {
            if (!RuleEdits::setUserUID(r, field_customuser->text()))
                return false;
            popup_user->menu()->close();
            return true;
        });
    });
    connect(popup_dummynet, &QComboBox::activated, this, [this](int index) {
        edit([&](TRVRule &r) { return RuleEdits::setDummynet(r, popup_dummynet->value(index)); });
    });
    connect(popup_dummynet, &MenuComboBox::aboutToShowPopup, this, [this] {
        m_menus.pipes = pipeEntries(QStringLiteral("Please select a pipe..."));
        popup_dummynet->setEntries(m_menus.pipes);
        loadRule();
    });
    connect(txt_rdrAddress, &QLineEdit::editingFinished, this,
            [this] { edit([&](TRVRule &r) { return RuleEdits::setRdrAddress(r, txt_rdrAddress->text()); }); });
    // The check runs before edit, so refused ports do not reach the rule, and no redraw puts the
    // rule's own ports over the typed ones. The message stays until applyViewState next sets
    // label_problem.
    connect(txt_rdrPorts, &QLineEdit::editingFinished, this, [this] {
        // Refused ports stay in the field with the reason beside them.
        const QString problem = redirectPortsProblem(redirectionPorts(txt_rdrPorts->text()));
        if (!problem.isEmpty()) {
            label_problem->setText(problem);
            label_problem->show();
            return;
        }
        edit([&](TRVRule &r) { return RuleEdits::setRdrPorts(r, txt_rdrPorts->text()); });
    });
}

// Does not go through edit, because a refusal has to mark the field as well; it therefore repeats
// edit's two guards and calls refreshAfterEdit itself.
void TRVRuleEditorViewController::addCustomProtocolFromField()
{
    if (!m_rule || m_applying)
        return;
    if (!addCustomProtocol(*m_rule, field_customproto->text())) {
        // Left as typed and marked; the rule keeps its protocols.
        field_customproto->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #d0021b; }"));
        return;
    }
    field_customproto->clear();
    // clear() emits no textEdited, so the handler that removes the border does not run and it is
    // reset here.
    field_customproto->setStyleSheet(QString());
    popup_protocol->menu()->close();
    refreshAfterEdit();
}

// Fetches the lists together and fills the pop-ups from them. Selecting the rule's entries is left
// to loadRule, which has to run afterwards.
void TRVRuleEditorViewController::rebuildMenus()
{
    m_menus = currentMenuContents();
    popup_interface->setEntries(m_menus.interfaces);
    popup_user->setEntries(m_menus.users);
    source.groups->setEntries(m_menus.addressSets);
    destination.groups->setEntries(m_menus.addressSets);
    source.portService->setEntries(m_menus.services);
    destination.portService->setEntries(m_menus.services);
    popup_dummynet->setEntries(m_menus.pipes);
    popup_protocol->setEntries(m_menus.protocols);
}

// Works with m_menus as last filled and fetches nothing itself, so a caller that needs newer lists
// must store them there first. Without a rule the controls stay untouched.
void TRVRuleEditorViewController::loadRule()
{
    if (m_rule)
        applyViewState(viewState(*m_rule, ruleType(), ruleEditorType(), m_menus));
}

// Draws the whole state in one pass. templateButton and mainButton are not made by buildControls,
// so they must exist before the first call.
void TRVRuleEditorViewController::applyViewState(const RuleEditorViewState &s)
{
    m_applying = true;
    popup_ruleType->setCurrentIndex(s.ruleTypeIndex);
    // ruleType() is derived from m_kind, not from this pop-up, which therefore only displays the
    // type.
    popup_ruleType->setEnabled(false);
    templateButton->hide();
    // The titles are set before the state, so the selection is made among the titles that belong
    // to it.
    popup_action->setItemTitles(s.actionTitles);
    applyPopupState(popup_action, s.action);
    applyPopupState(popup_dummynet, s.dummynet);
    btn_quick->setChecked(s.quick);
    btn_log->setChecked(s.log);
    btn_quick->setVisible(s.quickAndLogVisible);
    btn_log->setVisible(s.quickAndLogVisible);
    applyPopupState(popup_version, s.version);
    applyPopupState(popup_direction, s.direction);
    applyPopupState(popup_interface, s.interface);
    applyPopupState(popup_protocol, s.protocol);
    applyPopupState(popup_flags, s.flags);
    setShown(label_flags, s.flags.visible);
    applyPopupState(popup_states, s.states);
    setShown(label_states, s.states.visible);

    // Empty parts of the state leave the widget alone: with no selected kind, for example, the
    // pop-up keeps its current item. The address goes through setFieldText because the user may be
    // typing in it; the read-only ports field needs no such care.
    const auto applyEndpoint = [](Endpoint &end, const EndpointState &state) {
        end.notButton->setChecked(state.negated);
        setShown(end.notButton, state.notVisible);
        if (state.kind.selected)
            end.kind->setCurrentIndex(*state.kind.selected);
        if (state.addressSets.selected)
            end.groups->setCurrentIndex(*state.addressSets.selected);
        setShown(end.groups, state.addressSets.visible);
        if (state.address.text)
            setFieldText(end.address, *state.address.text);
        setShown(end.address, state.address.visible);
        applyPopupState(end.portKind, state.portKind);
        setShown(end.portLabel, state.portKind.visible);
        setShown(end.portService, state.portServiceVisible);
        if (state.ports.text)
            end.ports->setText(*state.ports.text);
        setShown(end.ports, state.ports.visible);
    };
    applyEndpoint(source, s.source);
    applyEndpoint(destination, s.destination);

    // Unlike the endpoint's address, a missing text counts as empty here and clears the field.
    setFieldText(txt_args, s.args.text.value_or(QString()));
    setShown(txt_args, s.args.visible);
    setShown(label_args, s.args.visible);
    field_customuser->clear();
    // The entries are replaced before applyPopupState, since the selection has to be made in the
    // new list.
    if (s.insertedUser)
        popup_user->setEntries(userMenuEntries(s, m_menus));
    applyPopupState(popup_user, s.user);
    label_rdr->setVisible(s.redirectionVisible);
    txt_rdrAddress->setVisible(s.redirectionVisible);
    txt_rdrPorts->setVisible(s.redirectionVisible);
    setFieldText(txt_rdrAddress, s.redirectAddress);
    setFieldText(txt_rdrPorts, s.redirectPorts);
    // One text drives both widgets: an empty problem hides the label and enables mainButton, any
    // other shows the reason and disables the button. It also replaces a message left by the
    // redirect ports handler.
    label_problem->setText(s.problem);
    label_problem->setVisible(!s.problem.isEmpty());
    mainButton->setEnabled(s.problem.isEmpty());
    m_applying = false;
    updatePreview();
}
