// Guards the feedback dialog: its layout and painting, Send only for non-blank text and never
// twice, the 4000-character limit, the category sent for each item, the outcome in the status
// line (every reason text), closing on Close or the backdrop but not on the panel, its
// look-and-feel and fonts, and, from the editor, the "?" mark opening one dialog whose messages
// reach the local feedback server and whose late results are dropped safely.

#include "editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "editor/VX7Fonts.h"
#include "feedback/FeedbackTestSupport.h"
#include "feedback/VX7DialogFonts.h"
#include "feedback/VX7FeedbackDialog.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace vx7test;

namespace
{
// A dialog in an offscreen window of the editor's size, recording what it asks of its owner.
struct DialogFixture
{
    // The fixture's callbacks capture this, so each instance stays where it was built: every test
    // makes its own fixture and never copies or moves one.
    DialogFixture()
    {
        // Each Send press that gets through the dialog's own checks appends one (category, text)
        // pair, so the vector's size counts how many sends actually started.
        dialog.onSend = [this] (juce::String category, juce::String text) { sends.emplace_back (category, text); };
        dialog.onClose = [this] { ++closes; };
    }

    // Types at the caret and then pumps the message loop, so the Send button's enabled state
    // already matches the new text when the caller checks it.
    void type (const juce::String& text)
    {
        dialog.messageEditor.insertTextAtCaret (text);
        pumpPending();  // the text editor reports changes through the message loop
    }

    // Clicks through the window at the button's centre rather than calling the button directly, so
    // hit testing and the enabled state take part just as they would for a real press.
    void clickSend() { window.click (dialog.sendButton.getBounds().getCentre().toFloat()); }

    VX7FeedbackDialog dialog;
    // Members are initialised in declaration order, so this runs after dialog is built and before
    // window. The dialog therefore already has the editor's 945 x 462 size when the offscreen
    // window is built around it.
    bool sized = [this] { dialog.setSize (945, 462); return true; }();
    OffscreenWindow window { dialog };
    std::vector<std::pair<juce::String, juce::String>> sends;
    int closes = 0;
};

// Reads the colour the label would draw its text in, whether the dialog set it on the label or it
// came from the look-and-feel.
juce::Colour textColour (const juce::Label& label) { return label.findColour (juce::Label::textColourId); }
}

//==============================================================================
TEST (FeedbackDialogLayout, MatchesTheTableInTheEditorWindow)
{
    // In a 945 x 462 window the 470 x 370 panel is centred: (945 - 470) / 2 = 237.5 rounds down to
    // 237, and (462 - 370) / 2 = 46. The rows expect every control to sit 16 pixels inside the
    // panel, for example 237 + 16 = 253.
    DialogFixture f;
    const auto& d = f.dialog;

    // Each row pairs a measured rectangle with the expected one, and the name is printed when they
    // differ so a failure shows which control moved.
    const struct { juce::Rectangle<int> actual, expected; const char* what; } rows[] = {
        { d.getPanelBounds(), { 237, 46, 470, 370 }, "panel" },
        { d.categoryLabel.getBounds(), { 253, 102, 70, 28 }, "categoryLabel" },
        { d.categoryBox.getBounds(), { 323, 102, 200, 28 }, "categoryBox" },
        { d.messageEditor.getBounds(), { 253, 138, 438, 152 }, "messageEditor" },
        { d.infoArea, { 253, 298, 438, 30 }, "infoArea" },
        { d.homepageButton.getBounds(), { 253, 336, 124, 26 }, "homepageButton" },
        { d.statusLabel.getBounds(), { 253, 370, 252, 30 }, "statusLabel" },
        { d.closeButton.getBounds(), { 515, 370, 84, 30 }, "closeButton" },
        { d.sendButton.getBounds(), { 607, 370, 84, 30 }, "sendButton" },
    };

    for (const auto& r : rows)
        EXPECT_EQ (r.actual, r.expected) << r.what;
}

TEST (FeedbackDialogLayout, ThePanelShrinksWithASmallWindow)
{
    VX7FeedbackDialog d;
    // The panel keeps 20 pixels of margin and is capped at 470 x 370. For 300 x 200 that gives 260
    // x 160. For 511 x 411 the 471 x 371 that is left over is capped, and the panel sits at (20,
    // 20) because (511 - 470) / 2 = 20.5 rounds down. The editor is always 32 narrower than the
    // panel, so a 20-pixel panel leaves it at width 0 rather than a negative width.
    const struct { int w, h; juce::Rectangle<int> panel; int editorWidth; } rows[] = {
        { 300, 200, { 20, 20, 260, 160 }, 228 },
        { 1200, 900, { 365, 265, 470, 370 }, 438 },
        { 511, 411, { 20, 20, 470, 370 }, 438 },
        { 60, 50, { 20, 20, 20, 10 }, 0 },
    };

    for (const auto& r : rows)
    {
        // One dialog is resized through all the rows, so each layout must follow from the current
        // size alone and not from an earlier one.
        d.setSize (r.w, r.h);
        EXPECT_EQ (d.getPanelBounds(), r.panel) << r.w << " x " << r.h;
        EXPECT_EQ (d.messageEditor.getWidth(), r.editorWidth) << r.w << " x " << r.h;
    }
}

TEST (FeedbackDialogLayout, PaintsTheDimmedBackdropAndThePanel)
{
    DialogFixture f;
    const auto image = render (f.dialog);

    // Two opposite corners of the window lie outside the panel, so both must show the backdrop
    // colour unchanged.
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xCC000000u);
    EXPECT_EQ (image.getPixelAt (940, 457).getARGB(), 0xCC000000u);
    // Inside the panel, left of the status line and below the title: the panel's own colour.
    EXPECT_EQ (image.getPixelAt (245, 250).getARGB(), 0xFF191A1Eu);

    // The title is drawn in the strip above the category row.
    bool titlePixel = false;
    // Scans the title strip until it finds one bright pixel. This proves text was drawn there
    // without depending on the glyph shapes or the font's anti-aliasing.
    for (int x = 253; x < 500 && ! titlePixel; ++x)
        for (int y = 50; y < 100 && ! titlePixel; ++y)
            titlePixel = image.getPixelAt (x, y).getBrightness() > 0.6f;
    EXPECT_TRUE (titlePixel);
}

TEST (FeedbackDialogLayout, StartsReadyForEditing)
{
    DialogFixture f;
    const auto& d = f.dialog;

    // A fresh dialog has empty text, so Send starts disabled even though a category is already
    // chosen.
    EXPECT_FALSE (d.isSending);
    EXPECT_FALSE (d.sendButton.isEnabled());
    EXPECT_EQ (d.sendButton.getButtonText(), "Send");
    EXPECT_EQ (d.closeButton.getButtonText(), "Close");
    EXPECT_EQ (d.homepageButton.getButtonText(), "Visit Homepage");
    EXPECT_EQ (d.categoryLabel.getText(), "Category");
    EXPECT_TRUE (d.statusLabel.getText().isEmpty());
    // Item ids start at 1, so the first item, "Feature request", is selected by default.
    EXPECT_EQ (d.categoryBox.getSelectedId(), 1);
    EXPECT_EQ (d.categoryBox.getNumItems(), 3);
    EXPECT_EQ (d.categoryBox.getItemText (0), "Feature request");
    EXPECT_EQ (d.categoryBox.getItemText (1), "Bug report");
    EXPECT_EQ (d.categoryBox.getItemText (2), "Other");
    EXPECT_EQ (d.messageEditor.getTextToShowWhenEmpty(), "Tell us your feedback or describe a bug (max 4000 chars)");
    EXPECT_TRUE (d.messageEditor.isMultiLine());
    EXPECT_TRUE (d.messageEditor.getReturnKeyStartsNewLine());
    EXPECT_TRUE (d.getWantsKeyboardFocus());
    // Both the dialog and its Send button must resolve to the dialog's own look-and-feel, so the
    // buttons pick up its fills and fonts.
    EXPECT_NE (dynamic_cast<VX7DialogLookAndFeel*> (&d.getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<VX7DialogLookAndFeel*> (&d.sendButton.getLookAndFeel()), nullptr);
    EXPECT_EQ (VX7FeedbackDialog::privacyNote(),
               "VX-7 v1.0.3, your OS and DAW name will be sent with your message. No email or account info is sent.");
}

//==============================================================================
TEST (FeedbackDialogSend, OnlyNonBlankTextCanBeSentAndItGoesTrimmed)
{
    // Whitespace of every kind, including tabs and carriage returns, counts as blank. Text that is
    // sent arrives with leading and trailing whitespace stripped, while inner spaces remain.
    const struct { const char* text; bool sendable; const char* sent; } rows[] = {
        { "", false, "" },
        { "   ", false, "" },
        { "\n\n \t\r\n  ", false, "" },
        { "x", true, "x" },
        { "  \n The knob sticks \n\n", true, "The knob sticks" },
    };

    for (const auto& r : rows)
    {
        // A new fixture per row, so no sends or state from one row leak into the next.
        DialogFixture f;
        f.type (r.text);
        EXPECT_EQ (f.dialog.sendButton.isEnabled(), r.sendable) << '"' << r.text << '"';

        f.clickSend();
        // Forcing the button on bypasses the enabled check, so the second click tests the dialog's
        // own guard against blank text and against a send already in flight.
        f.dialog.sendButton.setEnabled (true);  // a press on the button itself must still do nothing
        f.clickSend();

        if (r.sendable)
        {
            // ASSERT stops the row before sends[0] is read when no send happened.
            ASSERT_EQ (f.sends.size(), 1u) << r.text;
            EXPECT_EQ (f.sends[0].second, r.sent);
        }
        else
        {
            EXPECT_TRUE (f.sends.empty()) << '"' << r.text << '"';
            EXPECT_FALSE (f.dialog.isSending);
        }
    }
}

TEST (FeedbackDialogSend, EachCategorySendsItsName)
{
    // Item ids map to the names sent: 1 to feature, 2 to bug, 3 to other. Ids outside 1 to 3, such
    // as 0 or 7, also fall back to other.
    const struct { int id; const char* category; } rows[] = { { 1, "feature" }, { 2, "bug" }, { 3, "other" } };

    for (const auto& r : rows)
    {
        DialogFixture f;
        f.dialog.categoryBox.setSelectedId (r.id);
        f.type ("Hello");
        f.clickSend();

        ASSERT_EQ (f.sends.size(), 1u);
        EXPECT_EQ (f.sends[0].first, r.category);
        EXPECT_EQ (f.sends[0].second, "Hello");
    }

    EXPECT_EQ (VX7FeedbackDialog::categoryFor (0), "other");
    EXPECT_EQ (VX7FeedbackDialog::categoryFor (7), "other");
}

TEST (FeedbackDialogSend, WhileSendingTheButtonWaitsAndASecondPressDoesNothing)
{
    DialogFixture f;
    // An old error is placed in the status line first, so the test can see that pressing Send
    // clears it.
    f.dialog.statusLabel.setText ("Could not send: no connection", juce::dontSendNotification);
    f.type ("Hello");
    f.clickSend();

    EXPECT_TRUE (f.dialog.isSending);
    EXPECT_FALSE (f.dialog.sendButton.isEnabled());
    EXPECT_EQ (f.dialog.sendButton.getButtonText(), "Sending...");
    EXPECT_TRUE (f.dialog.statusLabel.getText().isEmpty());
    EXPECT_EQ (textColour (f.dialog.statusLabel), juce::Colour (0xFFF0CA95));

    // The text changes while the request is in flight, and Send must stay disabled. The forced
    // press after it still leaves exactly one recorded send.
    f.type (" more");  // typing does not enable Send while a request is in flight
    EXPECT_FALSE (f.dialog.sendButton.isEnabled());
    f.dialog.sendButton.setEnabled (true);
    f.clickSend();
    EXPECT_EQ (f.sends.size(), 1u);

    // Without anyone to send to, nothing starts.
    DialogFixture g;
    // With no onSend handler the press changes nothing: isSending stays false and the caption
    // stays "Send".
    g.dialog.onSend = nullptr;
    g.type ("Hello");
    g.clickSend();
    EXPECT_FALSE (g.dialog.isSending);
    EXPECT_EQ (g.dialog.sendButton.getButtonText(), "Send");
}

TEST (FeedbackDialogSend, TextIsCutAt4000Characters)
{
    // Builds a string of n copies of one character, so the kept prefix can be checked exactly.
    const auto block = [] (int n, char c) { return juce::String::repeatedString (juce::String::charToString (c), n); };

    // 3990 + 20 keeps only the first 10 b's, giving 4000 in total. With 4000 already present a
    // single extra character is refused. Exactly 4000 is kept whole, and a 4100-character paste is
    // cut to 4000.
    const struct { int before; int pasted; } rows[] = { { 0, 4100 }, { 3990, 20 }, { 4000, 1 }, { 0, 4000 } };

    for (const auto& r : rows)
    {
        DialogFixture f;
        f.type (block (r.before, 'a'));
        f.type (block (r.pasted, 'b'));

        const auto text = f.dialog.messageEditor.getText();
        EXPECT_EQ (text.length(), juce::jmin (4000, r.before + r.pasted)) << r.before << " + " << r.pasted;
        EXPECT_EQ (text, (block (r.before, 'a') + block (r.pasted, 'b')).substring (0, 4000));
    }
}

//==============================================================================
TEST (FeedbackDialogResult, FailuresShowTheirReasons)
{
    // Known codes map to fixed reasons. Only one http_ prefix is stripped, so "http_http_7" shows
    // "HTTP http_7". Unknown codes are shown as they are, and matching is case-sensitive, so
    // "Rate_Limited" passes through unchanged. An empty code shows "unknown error".
    const struct { const char* message; const char* reason; } rows[] = {
        { "network_unreachable", "no connection" },
        { "connect_failed", "no connection" },
        { "invalid_signature", "verification failed" },
        { "bad_signature", "verification failed" },
        { "bad_response", "bad server reply" },
        { "db_error", "server error" },
        { "rate_limited", "rate limited, try later" },
        { "http_500", "server error (HTTP 500)" },
        { "http_503", "server error (HTTP 503)" },
        { "http_http_7", "server error (HTTP http_7)" },
        { "not_configured", "this build has no feedback server set up" },
        { "quota_exceeded", "quota_exceeded" },
        { "Rate_Limited", "Rate_Limited" },
        { "", "unknown error" },
    };

    for (const auto& r : rows)
    {
        DialogFixture f;
        f.type ("Keep me");
        f.clickSend();
        // The result is built from a success flag and a message code, and is given straight to the
        // dialog while it is still sending, without a server.
        f.dialog.showResult ({ false, r.message });

        EXPECT_EQ (f.dialog.statusLabel.getText(), juce::String ("Could not send: ") + r.reason) << r.message;
        EXPECT_EQ (textColour (f.dialog.statusLabel), juce::Colour (0xFFFF8F8A));
        EXPECT_FALSE (f.dialog.isSending);
        EXPECT_EQ (f.dialog.sendButton.getButtonText(), "Send");
        EXPECT_TRUE (f.dialog.sendButton.isEnabled());  // the text stays, so the user can retry
        EXPECT_EQ (f.dialog.messageEditor.getText(), "Keep me");
    }
}

TEST (FeedbackDialogResult, AFailureWithBlankTextLeavesSendDisabled)
{
    DialogFixture f;
    f.type ("Hello");
    f.clickSend();
    // The text is made blank while the request is in flight. After a failure, whether Send is
    // re-enabled depends on the text as it is now, not on the text that was sent.
    f.dialog.messageEditor.setText ("  \n ", false);
    f.dialog.showResult ({ false, "rate_limited" });

    EXPECT_FALSE (f.dialog.sendButton.isEnabled());
}

TEST (FeedbackDialogResult, SuccessClearsTheTextAndItsUndo)
{
    DialogFixture f;
    f.type ("Thank you for the plug-in");
    f.clickSend();
    f.dialog.showResult ({ true, "received" });
    // Lets the editor's change notification from the clearing arrive before the button's state is
    // checked.
    pumpPending();

    EXPECT_EQ (f.dialog.statusLabel.getText(), "Feedback sent. Thank you!");
    EXPECT_EQ (textColour (f.dialog.statusLabel), juce::Colour (0xFFF0CA95));
    EXPECT_TRUE (f.dialog.messageEditor.getText().isEmpty());
    EXPECT_FALSE (f.dialog.sendButton.isEnabled());
    EXPECT_EQ (f.dialog.sendButton.getButtonText(), "Send");
    EXPECT_FALSE (f.dialog.isSending);

    // Undo after a successful send must not bring the sent text back, so clearing the text also
    // clears its undo history.
    f.dialog.messageEditor.undo();
    EXPECT_TRUE (f.dialog.messageEditor.getText().isEmpty());
}

//==============================================================================
TEST (FeedbackDialogClose, TheBackdropAndCloseCloseThePanelDoesNot)
{
    // 236 is one pixel left of the panel's x of 237, while (237, 46) is the panel's own top-left
    // corner and so lies inside it. (472, 440) is below the panel's bottom edge at 416. (557, 385)
    // is the centre of Close, at 515 + 42 and 370 + 15.
    const struct { juce::Point<float> where; bool closes; const char* what; } rows[] = {
        { { 5.0f, 5.0f }, true, "backdrop, top left" },
        { { 236.0f, 200.0f }, true, "just left of the panel" },
        { { 472.0f, 440.0f }, true, "below the panel" },
        { { 557.0f, 385.0f }, true, "Close" },
        { { 237.0f, 46.0f }, false, "panel corner" },
        { { 600.0f, 80.0f }, false, "title strip" },
        { { 600.0f, 349.0f }, false, "beside Visit Homepage" },
        { { 472.0f, 200.0f }, false, "text editor" },
    };

    for (const auto& r : rows)
    {
        DialogFixture f;
        f.window.click (r.where);
        EXPECT_EQ (f.closes, r.closes ? 1 : 0) << r.what;
    }
}

//==============================================================================
TEST (FeedbackDialogLookAndFeel, ButtonsFontsAndColours)
{
    const juce::Colour base (0xFF504637);
    using LF = VX7DialogLookAndFeel;

    // The second flag off gives the dimmed fill. Otherwise the fourth flag alone decides the 0.25
    // brightening, whatever the third says, and the third flag alone gives 0.12.
    EXPECT_EQ (LF::buttonFill (base, true, false, false), base);
    EXPECT_EQ (LF::buttonFill (base, true, true, false), base.brighter (0.12f));
    EXPECT_EQ (LF::buttonFill (base, true, true, true), base.brighter (0.25f));
    EXPECT_EQ (LF::buttonFill (base, true, false, true), base.brighter (0.25f));
    EXPECT_EQ (LF::buttonFill (base, false, false, false),
               base.withMultipliedSaturation (0.35f).withMultipliedBrightness (0.65f));

    LF lf;
    juce::TextButton button;
    // A 30-pixel button gets 12.6, and a 40-pixel button stops at 13, so button text does not keep
    // growing with the button's height.
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 30).getHeight(), 12.6f);
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 40).getHeight(), 13.0f);
    EXPECT_EQ (lf.getTextButtonFont (button, 40).getTypefacePtr(), VX7Fonts::getBoldFace());

    juce::ComboBox box;
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_EQ (lf.getPopupMenuFont().getTypefacePtr(), VX7Fonts::getRegularFace());

    juce::Label label;
    label.setFont (VX7DialogFonts::bold (21.0f));
    // The label keeps the height of the font set on it instead of the look-and-feel putting in its
    // own.
    EXPECT_FLOAT_EQ (lf.getLabelFont (label).getHeight(), 21.0f);

    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xFF504637));
    EXPECT_EQ (lf.findColour (juce::ComboBox::arrowColourId), juce::Colour (0xFFF0CA95));

    // The dialog's fonts keep the height they are given.
    for (const float h : { 10.5f, 12.0f, 16.0f })
    {
        EXPECT_FLOAT_EQ (VX7DialogFonts::regular (h).getHeight(), h);
        EXPECT_FLOAT_EQ (VX7DialogFonts::bold (h).getHeight(), h);
    }
}

TEST (FeedbackDialogLookAndFeel, DisabledButtonsAreDrawnDimmer)
{
    DialogFixture f;
    f.type ("Hello");

    // Renders again on each call, so the pixel it returns reflects the button's enabled state at
    // that moment.
    const auto centreOf = [&] (juce::Button& b)
    {
        const auto image = render (f.dialog);
        // Left of the caption, inside the rounded fill.
        return image.getPixelAt (b.getX() + 4, b.getBounds().getCentreY());
    };

    const auto enabled = centreOf (f.dialog.sendButton);
    f.dialog.sendButton.setEnabled (false);
    const auto disabled = centreOf (f.dialog.sendButton);

    // Disabled must be both darker and less saturated, which matches the brightness and saturation
    // multipliers of buttonFill.
    EXPECT_LT (disabled.getBrightness(), enabled.getBrightness());
    EXPECT_LT (disabled.getSaturation(), enabled.getSaturation());
}

//==============================================================================
namespace
{
// The editor in an offscreen window, painted once so the header's mark can be clicked.
struct EditorFixture
{
    // Renders the editor once before any test clicks, so the header's mark already has a place to
    // be hit.
    EditorFixture() { render (editor); }

    void clickMark() { window.click (editor.header.getFeedbackZone().toFloat().getCentre()); }

    // Returns null both when no dialog is open and when the editor's dialog is some other type.
    VX7FeedbackDialog* dialog() const { return dynamic_cast<VX7FeedbackDialog*> (editor.feedbackDialog.get()); }

    // Opens the dialog, picks a category, types and presses Send.
    VX7FeedbackDialog* send (int categoryId, const juce::String& text)
    {
        clickMark();
        auto* d = dialog();
        // Returning null lets the test assert on it rather than crash when the mark did not open
        // the dialog.
        if (d == nullptr)
            return nullptr;

        d->categoryBox.setSelectedId (categoryId);
        d->messageEditor.insertTextAtCaret (text);
        pumpPending();
        // Clicks Send through the window, the same way a user press arrives, after the pump has
        // updated the button's enabled state.
        window.click (d->sendButton.getBounds().getCentre().toFloat());
        return d;
    }

    VelmoraAudioProcessor processor;
    VelmoraAudioProcessorEditor editor { processor };
    OffscreenWindow window { editor };
};
}

TEST (FeedbackDialogInEditor, TheMarkOpensOneDialogOverTheWholeWindow)
{
    EditorFixture f;
    ASSERT_TRUE (f.editor.feedbackDialog == nullptr);

    f.clickMark();
    auto* first = f.dialog();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getParentComponent(), &f.editor);
    EXPECT_EQ (first->getBounds(), f.editor.getLocalBounds());
    EXPECT_TRUE (first->isVisible());
    // The dialog is the editor's last child, so it is drawn over and receives clicks before every
    // other child.
    EXPECT_EQ (f.editor.getChildComponent (f.editor.getNumChildComponents() - 1), first);

    const int children = f.editor.getNumChildComponents();
    // Calls the mark's callback directly, because a click at the mark would now land on the
    // dialog.
    f.editor.header.onFeedbackClick();  // the mark itself now lies under the dialog
    f.editor.showFeedbackDialog();
    // Opening again reuses the open dialog: the pointer and the child count stay the same.
    EXPECT_EQ (f.dialog(), first);
    EXPECT_EQ (f.editor.getNumChildComponents(), children);
}

TEST (FeedbackDialogInEditor, TheBackdropClosesItAndThePanelDoesNot)
{
    EditorFixture f;
    f.clickMark();
    ASSERT_NE (f.dialog(), nullptr);
    const int children = f.editor.getNumChildComponents();

    f.window.click ({ 600.0f, 80.0f });  // the panel's title strip
    ASSERT_NE (f.dialog(), nullptr);

    // (20, 440) lies outside the panel, so the click closes the dialog and removes it from the
    // editor's children.
    f.window.click ({ 20.0f, 440.0f });  // the dimmed backdrop
    EXPECT_TRUE (f.editor.feedbackDialog == nullptr);
    EXPECT_EQ (f.editor.getNumChildComponents(), children - 1);
    EXPECT_FALSE (f.editor.controlsDimmed);  // the press did not reach the curve beneath

    f.clickMark();
    ASSERT_NE (f.dialog(), nullptr);
    f.window.click (f.dialog()->closeButton.getBounds().getCentre().toFloat());
    EXPECT_TRUE (f.editor.feedbackDialog == nullptr);
}

//==============================================================================
namespace
{
struct EndToEndCase
{
    // The text typed into the dialog and sent to the local server.
    const char* text;
    // The status line expected once the request has finished.
    const char* status;
};

// The "scenario:" texts are only compared with the request the server reads and with the status
// shown. Each row is checked with the Bug report item selected.
const EndToEndCase endToEndCases[] = {
    { "The knob is great", "Feedback sent. Thank you!" },
    { "scenario:upper_hex", "Feedback sent. Thank you!" },
    { "scenario:unsigned", "Could not send: verification failed" },
    { "scenario:wrong_signature", "Could not send: verification failed" },
    { "scenario:status_caps", "Could not send: accepted" },
    { "scenario:http_503", "Could not send: server error (HTTP 503)" },
    { "scenario:rate_limited", "Could not send: rate limited, try later" },
    { "scenario:code:db_error", "Could not send: server error" },
    { "scenario:code:connect_failed", "Could not send: no connection" },
    { "scenario:code:invalid_signature", "Could not send: verification failed" },
    { "scenario:code:quota_exceeded", "Could not send: quota_exceeded" },
    { "scenario:html", "Could not send: bad server reply" },
    { "scenario:array", "Could not send: bad server reply" },
    { "scenario:not_json", "Could not send: bad server reply" },
};

// Combines the local-server fixture with one end-to-end case per test instance.
class FeedbackFromTheEditor : public FeedbackServerTest,
                              public ::testing::WithParamInterface<EndToEndCase>
{
};
}

TEST_P (FeedbackFromTheEditor, TheOutcomeShowsInTheStatusLine)
{
    const auto& c = GetParam();
    EditorFixture f;
    // Id 2 selects Bug report, which is why the request line below expects "bug".
    auto* d = f.send (2, c.text);
    ASSERT_NE (d, nullptr);
    ASSERT_TRUE (d->isSending);

    // Pumps until the dialog leaves the sending state, and fails if that never happens.
    ASSERT_TRUE (pumpUntil ([&] { return ! d->isSending; }));
    EXPECT_EQ (d->statusLabel.getText(), c.status);

    EXPECT_EQ (server->readLine(), requestLine ("bug", c.text));

    // Only a success clears the text. After any failure the message stays for a retry.
    const bool sent = d->statusLabel.getText() == "Feedback sent. Thank you!";
    EXPECT_EQ (d->messageEditor.getText().isEmpty(), sent);
}

INSTANTIATE_TEST_SUITE_P (AgainstLocalServer, FeedbackFromTheEditor, ::testing::ValuesIn (endToEndCases));

using FeedbackLateResults = FeedbackServerTest;

TEST_F (FeedbackLateResults, AResultForAClosedDialogIsDroppedAndSparesTheNextOne)
{
    EditorFixture f;
    ASSERT_NE (f.send (1, "First message"), nullptr);
    // (5, 5) is the backdrop, so the dialog closes while its request is still in flight.
    f.window.click ({ 5.0f, 5.0f });  // closed while the request is in flight
    ASSERT_TRUE (f.editor.feedbackDialog == nullptr);

    f.clickMark();
    auto* next = f.dialog();
    ASSERT_NE (next, nullptr);
    // The next dialog gets a draft that a late result must not disturb.
    next->messageEditor.insertTextAtCaret ("Draft of a second message");

    // Waits until no FeedbackClient is left alive, then pumps once more so any result posted on
    // the way is handled before the checks.
    ASSERT_TRUE (pumpUntil ([] { return FeedbackClient::getNumLiveClients() == 0; }));
    pumpPending();
    EXPECT_EQ (server->readLine(), requestLine ("feature", "First message"));

    // The first request's result must leave the new dialog's status line, draft and sending state
    // untouched.
    EXPECT_TRUE (next->statusLabel.getText().isEmpty());
    EXPECT_EQ (next->messageEditor.getText(), "Draft of a second message");
    EXPECT_FALSE (next->isSending);
}

TEST_F (FeedbackLateResults, AResultAfterTheEditorClosedIsDropped)
{
    auto f = std::make_unique<EditorFixture>();
    ASSERT_NE (f->send (3, "Closing the window right away"), nullptr);
    // Exactly one client is alive while the request is in flight.
    ASSERT_EQ (FeedbackClient::getNumLiveClients(), 1);

    f.reset();  // the editor goes; the processor, and with it the request, goes too
    pumpPending();
    EXPECT_EQ (FeedbackClient::getNumLiveClients(), 0);
}

TEST_F (FeedbackLateResults, AResultAfterOnlyTheEditorClosedIsDropped)
{
    // The processor is declared outside the block, so it outlives the editor and window destroyed
    // at the block's end.
    VelmoraAudioProcessor processor;
    {
        auto editor = std::make_unique<VelmoraAudioProcessorEditor> (processor);
        OffscreenWindow window (*editor);
        render (*editor);
        window.click (editor->header.getFeedbackZone().toFloat().getCentre());
        auto* d = dynamic_cast<VX7FeedbackDialog*> (editor->feedbackDialog.get());
        ASSERT_NE (d, nullptr);
        d->messageEditor.insertTextAtCaret ("The editor closes before the reply");
        pumpPending();
        window.click (d->sendButton.getBounds().getCentre().toFloat());
        // The editor and dialog are destroyed at the brace below while isSending is still true.
        ASSERT_TRUE (d->isSending);
    }

    // The request outlives the editor and ends on its own; its result finds no one.
    EXPECT_EQ (server->readLine(), requestLine ("feature", "The editor closes before the reply"));
    // Passing requires the lone client to finish and go away on its own after the editor has gone.
    ASSERT_TRUE (pumpUntil ([] { return FeedbackClient::getNumLiveClients() == 0; }));
}
