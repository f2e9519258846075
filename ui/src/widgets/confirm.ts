// A question that replaces the button that asked it ("Leave network" → "Yes, leave" / "Cancel").

/**
 * The safe choice of a question (an attachment on its "Cancel"): it takes the focus when the
 * question appears, so a second press of Enter does not answer yes, and Escape on any control of
 * the question (its parent) chooses it. The question's place is a focus home, so when the question
 * goes the focus goes back to the button that asked.
 */
export function safeChoice(cancel: () => void): (button: HTMLButtonElement) => () => void {
  return (button) => {
    const question = button.parentElement ?? button;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || button.disabled) return;
      e.preventDefault();
      e.stopPropagation();
      cancel();
    };
    question.addEventListener('keydown', onKey);
    button.focus();
    return () => question.removeEventListener('keydown', onKey);
  };
}
