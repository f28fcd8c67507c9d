#include "ui/view/completion.h"

std::unique_ptr<AutoCompletionComponent> AutoCompletionComponent::create(BoxComponent *, juce::TextEditor *,
                                                                         t_object *, int)
{
    return nullptr;
}
