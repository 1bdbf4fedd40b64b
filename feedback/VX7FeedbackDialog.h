#pragma once

#include "feedback/FeedbackClient.h"
#include "feedback/VX7DialogBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The feedback overlay: it dims the whole editor and shows a centred panel where the user picks
// a category, writes up to 4000 characters and sends them; the outcome appears in the status
// line. A press outside the panel or the Close button asks for the dialog to close (onClose);
// Send hands the category and the trimmed text to onSend, and the owner brings the outcome back
// with showResult(). Editing, or sending while a request is in flight; Send is enabled only
// for non-blank text and never while sending. Message thread only.
//
// The children are public so that tests can drive the dialog as a user would.
class VX7FeedbackDialog : public VX7DialogBase
{
public:
    static constexpr int maxMessageLength = 4000;
    static constexpr int maxPanelWidth = 510;
    static constexpr int maxPanelHeight = 410;
    static constexpr int panelMargin = 20;
    static constexpr int contentInset = 16;

    static constexpr juce::uint32 backdropColour = 0xCC000000;
    static constexpr juce::uint32 titleColour = 0xFFE6E8EA;
    static constexpr juce::uint32 mutedTextColour = 0xFF70747A;
    static constexpr juce::uint32 labelColour = 0xFFA5A3A8;
    static constexpr juce::uint32 successColour = 0xFFF0CA95;
    static constexpr juce::uint32 failureColour = 0xFFFF8F8A;

    static constexpr const char* titleText = "Send feedback to BRENLOW";
    static constexpr const char* successText = "Feedback sent. Thank you!";
    static constexpr const char* failurePrefix = "Could not send: ";

    VX7FeedbackDialog();
    ~VX7FeedbackDialog() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;

    // Ends the sending state and shows the outcome of a request in the status line.
    void showResult (const FeedbackClient::Result& result);

    // The status-line reason for a result message.
    static juce::String reasonFor (const juce::String& message);

    // The request's category for a category box item.
    static juce::String categoryFor (int itemId);

    // The privacy note under the text: what is sent besides the message.
    static juce::String privacyNote();

    // The centred panel; presses outside it close the dialog.
    juce::Rectangle<int> getPanelBounds() const noexcept;

    std::function<void (juce::String category, juce::String text)> onSend;
    std::function<void()> onClose;

    juce::Label categoryLabel;
    juce::Label statusLabel;
    juce::ComboBox categoryBox;
    juce::TextEditor messageEditor;
    juce::TextButton homepageButton { "Visit Homepage" };
    juce::TextButton sendButton { "Send" };
    juce::TextButton closeButton { "Close" };
    juce::Rectangle<int> infoArea;
    bool isSending = false;

private:
    bool hasText() const;
    void sendClicked();
    void close();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VX7FeedbackDialog)
};
