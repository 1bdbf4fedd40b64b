/*
 * Builds and runs the feedback overlay. The constructor styles and adds each child and wires their
 * callbacks. sendClicked puts the dialog into a sending state and hands the category and trimmed
 * text to onSend, and showResult leaves that state and reports the outcome. isSending, the message
 * text and the Send button's enabled state are kept in step by onTextChange, sendClicked and
 * showResult. resized derives the layout from getPanelBounds and stores infoArea, where paint
 * draws the privacy note; a press outside the panel calls onClose, as Close does.
 */
#include "feedback/VX7FeedbackDialog.h"

#include "feedback/FeedbackSettings.h"
#include "feedback/VX7DialogFonts.h"

namespace
{
// The same text colour for the on and off states, so a toggled button looks like an untoggled one.
void setTextButtonColours (juce::TextButton& b, juce::uint32 button, juce::uint32 text)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (button));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (text));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (text));
}
}

VX7FeedbackDialog::VX7FeedbackDialog()
{
    using LF = VX7DialogLookAndFeel;

    categoryLabel.setText ("Category", juce::dontSendNotification);
    categoryLabel.setFont (VX7DialogFonts::regular (12.0f));
    categoryLabel.setColour (juce::Label::textColourId, juce::Colour (labelColour));

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setFont (VX7DialogFonts::regular (12.0f));

    categoryBox.addItem ("Feature request", 1);
    categoryBox.addItem ("Bug report", 2);
    categoryBox.addItem ("Other", 3);
    // Feature request is preselected without notification, so sending without touching the box
    // gives category "feature".
    categoryBox.setSelectedId (1, juce::dontSendNotification);
    categoryBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (LF::fieldColour));
    categoryBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (LF::outlineColour));
    categoryBox.setColour (juce::ComboBox::textColourId, juce::Colour (LF::lightTextColour));
    categoryBox.setColour (juce::ComboBox::arrowColourId, juce::Colour (LF::goldColour));

    messageEditor.setMultiLine (true, true);
    messageEditor.setReturnKeyStartsNewLine (true);
    messageEditor.setFont (VX7DialogFonts::regular (13.0f));
    messageEditor.setTextToShowWhenEmpty ("Tell us your feedback or describe a bug (max 4000 chars)",
                                          juce::Colour (mutedTextColour));
    // Caps the editor's text at 4000 characters, typed or pasted.
    messageEditor.setInputRestrictions (maxMessageLength);
    messageEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (LF::fieldColour));
    messageEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (LF::outlineColour));
    messageEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xFFE8C87A));
    messageEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    messageEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x55E8C87A));
    messageEditor.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xFFE8C87A));

    setTextButtonColours (homepageButton, 0xFF26292F, LF::lightTextColour);
    setTextButtonColours (sendButton, LF::goldButtonColour, LF::goldColour);
    setTextButtonColours (closeButton, 0xFF26292F, LF::lightTextColour);
    // Disabled until the editor holds non-blank text; onTextChange enables it.
    sendButton.setEnabled (false);

    for (auto* c : std::initializer_list<juce::Component*> { &categoryLabel, &statusLabel, &categoryBox, &messageEditor,
                                                             &homepageButton, &sendButton, &closeButton })
        addAndMakeVisible (c);

    // Whitespace-only text keeps Send disabled, and edits made during a request never enable it.
    messageEditor.onTextChange = [this] { sendButton.setEnabled (! isSending && hasText()); };
    homepageButton.onClick = [] { juce::URL (FeedbackSettings::homepageUrl()).launchInDefaultBrowser(); };
    sendButton.onClick = [this] { sendClicked(); };
    closeButton.onClick = [this] { close(); };
}

VX7FeedbackDialog::~VX7FeedbackDialog() = default;

//==============================================================================
bool VX7FeedbackDialog::hasText() const
{
    return messageEditor.getText().trim().isNotEmpty();
}

void VX7FeedbackDialog::sendClicked()
{
    // Without an owner callback, or with a request in flight, a press does nothing.
    if (onSend == nullptr || isSending)
        return;

    const auto text = messageEditor.getText().trim();

    // Blank text is not sent even if the button is triggered directly.
    if (text.isEmpty())
        return;

    // All of the sending state is set before onSend is called, so a showResult() that runs
    // synchronously inside onSend is not overwritten afterwards.
    isSending = true;
    sendButton.setEnabled (false);
    sendButton.setButtonText ("Sending...");
    statusLabel.setText ({}, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (successColour));

    onSend (categoryFor (categoryBox.getSelectedId()), text);
}

void VX7FeedbackDialog::close()
{
    // The owner deletes this dialog from inside the call: run a copy, not the member that is
    // destroyed with it.
    if (auto callback = onClose)
        callback();
}

void VX7FeedbackDialog::showResult (const FeedbackClient::Result& result)
{
    isSending = false;
    sendButton.setButtonText ("Send");

    if (result.success)
    {
        statusLabel.setText (successText, juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, juce::Colour (successColour));
        messageEditor.clear();  // drops the undo history with the text
        sendButton.setEnabled (false);
    }
    else
    {
        // For example, message "rate_limited" shows "Could not send: rate limited, try later".
        statusLabel.setText (failurePrefix + reasonFor (result.message), juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, juce::Colour (failureColour));
        // Re-enabled only if the text is still non-blank, so the user can retry.
        sendButton.setEnabled (hasText());
    }
}

juce::String VX7FeedbackDialog::reasonFor (const juce::String& message)
{
    // Both the client's own codes and bare server codes such as "connect_failed" are matched, and
    // the first match wins.
    if (message == FeedbackClient::networkUnreachable || message == "connect_failed")
        return "no connection";
    if (message == "invalid_signature" || message == FeedbackClient::badSignature)
        return "verification failed";
    if (message == FeedbackClient::badResponse)
        return "bad server reply";
    if (message == "db_error")
        return "server error";
    if (message == "rate_limited")
        return "rate limited, try later";
    if (message == FeedbackClient::timedOut)
        return "the server did not answer in time";
    if (message == FeedbackClient::notConfigured)
        return "this build has no feedback server set up";
    // The part after FeedbackClient::httpPrefix is shown inside "server error (HTTP ...)".
    if (message.startsWith (FeedbackClient::httpPrefix))
        return "server error (HTTP " + message.fromFirstOccurrenceOf (FeedbackClient::httpPrefix, false, false) + ")";
    // An unrecognised non-empty message is shown as it is; only an empty one reads "unknown
    // error".
    if (message.isNotEmpty())
        return message;

    return "unknown error";
}

juce::String VX7FeedbackDialog::categoryFor (int itemId)
{
    // Ids 1 to 3 match the items added in the constructor; any other id, 0 with no selection
    // included, gives "other".
    switch (itemId)
    {
        case 1:  return "feature";
        case 2:  return "bug";
        default: return "other";
    }
}

juce::String VX7FeedbackDialog::privacyNote()
{
    // The version shown is FeedbackClient's pluginVersion constant.
    return juce::String ("VX-7 v") + FeedbackClient::pluginVersion
         + ", your OS and DAW name will be sent with your message. No email or account info is sent.";
}

//==============================================================================
juce::Rectangle<int> VX7FeedbackDialog::getPanelBounds() const noexcept
{
    const int w = getWidth(), h = getHeight();
    // The panel is at most 510 × 410, less a 20-pixel margin on each side, and never negative. An
    // 800 × 300 editor gives 470 × 260 at (165, 20).
    const int pw = juce::jmax (0, juce::jmin (w, maxPanelWidth) - 2 * panelMargin);
    const int ph = juce::jmax (0, juce::jmin (h, maxPanelHeight) - 2 * panelMargin);
    return { w / 2 - pw / 2, h / 2 - ph / 2, pw, ph };
}

void VX7FeedbackDialog::resized()
{
    // The content area is the panel less a 16-pixel inset. Rows are cut from its top and bottom,
    // and the message editor takes what is left.
    auto content = getPanelBounds().reduced (contentInset);

    content.removeFromTop (40);  // the title strip

    // Right to left: Send (84), an 8-pixel gap, Close (84), a 10-pixel gap, then the status label
    // takes the rest.
    auto buttonRow = content.removeFromBottom (30);
    sendButton.setBounds (buttonRow.removeFromRight (84));
    buttonRow.removeFromRight (8);
    closeButton.setBounds (buttonRow.removeFromRight (84));
    buttonRow.removeFromRight (10);
    statusLabel.setBounds (buttonRow);

    content.removeFromBottom (8);
    homepageButton.setBounds (content.removeFromBottom (26).removeFromLeft (124));
    content.removeFromBottom (8);
    // Kept for paint(), which draws the privacy note here because the note is not a child
    // component.
    infoArea = content.removeFromBottom (30);
    content.removeFromBottom (8);

    auto categoryRow = content.removeFromTop (28);
    categoryLabel.setBounds (categoryRow.removeFromLeft (70));
    categoryBox.setBounds (categoryRow.removeFromLeft (200));

    content.removeFromTop (8);
    // The editor gets the remainder, which can shrink to zero height in a small editor.
    messageEditor.setBounds (content);
}

void VX7FeedbackDialog::paint (juce::Graphics& g)
{
    // 80% opaque black (alpha 0xCC) over the whole component dims the editor behind the panel.
    g.fillAll (juce::Colour (backdropColour));

    const auto panel = getPanelBounds();
    const auto panelF = panel.toFloat();
    g.setColour (juce::Colour (VX7DialogLookAndFeel::panelColour));
    g.fillRoundedRectangle (panelF, 12.0f);
    g.setColour (juce::Colour (VX7DialogLookAndFeel::outlineColour));
    g.drawRoundedRectangle (panelF, 12.0f, 1.0f);

    const int contentWidth = juce::jmax (0, panel.getWidth() - 2 * contentInset);
    g.setFont (VX7DialogFonts::bold (16.0f));
    g.setColour (juce::Colour (titleColour));
    // The title is confined to the 40-pixel strip that resized() leaves at the top of the panel,
    // or to the panel's height if that is smaller.
    g.drawText (titleText, panel.getX() + contentInset, panel.getY(), contentWidth, juce::jmin (40, panel.getHeight()),
                juce::Justification::centredLeft, false);

    g.setFont (VX7DialogFonts::regular (10.5f));
    g.setColour (juce::Colour (mutedTextColour));
    // At most two lines, inside the infoArea stored by the last resized().
    g.drawFittedText (privacyNote(), infoArea, juce::Justification::centredLeft, 2, 0.0f);
}

void VX7FeedbackDialog::mouseDown (const juce::MouseEvent& e)
{
    // Presses inside the panel that miss every child also arrive here, and they are ignored.
    if (! getPanelBounds().contains (e.getPosition()))
        close();
}
