// The settings page: a working copy of the settings, filled into the
// controls, changed by every edit and sent whole with save_config.
'use strict';

const state = {
  config: null, // the settings copy; null until get_config answered
  defaultDir: '', // "resolvedSaveDir" of get_config: the folder when save_dir is empty
  saveTimer: null, // the pending delayed save
  statusTimer: null, // clears the status line
  statusText: '', // the whole text of the status line, however it is shown
  savesSent: 0, // numbers the saves: only the answer of the latest one counts
  confirmTimer: null, // says that the latest save has not been answered yet
  bindingsShown: 0, // how many shortcut state lists were shown (start-up's poll yields to any)
  live: {}, // mode -> its binding in the latest list the host sent that named it: what it has in force
  listed: [], // the bindings of known modes in the latest list
  saving: false, // the latest save is sent and not yet answered (nor given up on)
  waiting: null, // the id of the shortcut field that waits for keys, if any
  awayFrom: null, // the id of the shortcut field that had the focus when the window lost it
  superDown: false, // a Super key is held (for engines that report it no other way)
  patternDraft: null, // a typed file-name pattern that is refused, kept in its field
};

const SAVE_DELAY_MS = 350;
const STATUS_MS = 2600;
const HOTKEY_POLLS = 10;
const HOTKEY_POLL_MS = 200;
// How long a save may go unanswered before the page says so.
const CONFIRM_MS = 5000;
const NOT_CONFIRMED = 'Not confirmed yet: Vexlo has not answered the save';
const NOT_UNDERSTOOD = 'the answer was not understood';
const NOT_IN_FORCE = 'Saved, but a new shortcut is not in force';
const DEFAULT_PATTERN = 'Vexlo %Y-%m-%d %H-%M-%S';
// A file name holds at most 255 bytes, and a shot's name also carries a
// number such as " (12)", its extension and, while it is written,
// ".vexlo-tmp".
const NAME_BYTES = 255 - ' (99)'.length - '.jpg'.length - '.vexlo-tmp'.length;
// What a shortcut field's description says of it: before it waits for keys,
// and once a key has set it (it keeps the focus).
const WAITS_TEXT = 'Waits for a key combination: press one to set it, Backspace to clear it, Escape to keep it.';
const SET_TEXT = 'Press Enter to change it.';

// Shortcut field, setting and state text of each mode.
// (The reason of a refused key and what the field holds are texts for the
// field's description.)
const HOTKEYS = ['region', 'full', 'screen', 'record'].map((mode) => ({
  mode,
  field: `hk-${mode}`,
  state: `st-${mode}`,
  reason: `why-${mode}`,
  holds: `holds-${mode}`,
  key: `hotkey_${mode}`,
}));

// Switch id, setting and whether a flip saves at once.
const SWITCHES = [
  { id: 'clip', key: 'copy_to_clipboard', immediate: false },
  { id: 'ask', key: 'ask_where_to_save', immediate: false },
  { id: 'autostart', key: 'autostart', immediate: true },
  { id: 'automation-desktop', key: 'automation_allow_desktop', immediate: true },
];

// Keys named by their physical position (KeyboardEvent.code), so that a
// shortcut is the same whatever the keyboard layout types there.
const NAMED_KEYS = {
  PrintScreen: 'PrintScreen',
  Insert: 'Insert',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
  Space: 'Space',
  Tab: 'Tab',
  Enter: 'Enter',
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------
// Status line

// Writes the status text into its two lines: whole when it fits, otherwise
// with its middle left out, so that both its lead and its end (a saved
// file's name, a failure's last cause) stay in view. The tooltip holds it
// whole.
function fitStatus() {
  const status = $('status');
  const text = state.statusText;
  status.title = text;
  status.replaceChildren();
  if (text === '') return;
  const line = document.createElement('span');
  status.append(line);
  line.textContent = text;
  const fits = () => line.offsetHeight <= status.clientHeight;
  if (fits()) return;
  // The fewest characters to leave out, found by halving; counted in
  // characters as the reader sees them, so that none is cut in two.
  const characters = graphemes(text);
  const keepHead = (kept) => Math.ceil(kept * 0.4);
  const shortened = (kept) =>
    characters.slice(0, keepHead(kept)).join('') + '…' + characters.slice(characters.length - (kept - keepHead(kept))).join('');
  let low = 0;
  let high = characters.length;
  while (low < high) {
    const kept = Math.ceil((low + high) / 2);
    line.textContent = shortened(kept);
    if (fits()) low = kept;
    else high = kept - 1;
  }
  line.textContent = shortened(low);
}

// The text's user-perceived characters: a letter with its accents, an
// emoji with its modifiers (whole code points where the engine cannot tell).
function graphemes(text) {
  if (typeof Intl.Segmenter !== 'function') return Array.from(text);
  return [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((part) => part.segment);
}

function showStatus(text, ms = STATUS_MS) {
  clearTimeout(state.statusTimer);
  state.statusTimer = null;
  state.statusText = text;
  fitStatus();
  if (ms !== null) {
    state.statusTimer = setTimeout(() => {
      state.statusTimer = null;
      state.statusText = '';
      fitStatus();
    }, ms);
  }
}

// ---------------------------------------------------------------------------
// Controls

function setText(element, text) {
  // Only a real change is written: rewriting an input's value would move the
  // caret of a user who is typing in it.
  if (element.value !== text) element.value = text;
}

function isJpeg(format) {
  return format === 'jpeg' || format === 'jpg';
}

function shownFolder() {
  return state.config.save_dir !== '' ? state.config.save_dir : state.defaultDir;
}

// A slider's readout, which is also what a screen reader says of it.
function showReadout(id, text) {
  $(`${id}-out`).textContent = text;
  $(id).setAttribute('aria-valuetext', text);
}

function fillControls() {
  const cfg = state.config;
  if (!cfg) return;
  for (const hotkey of HOTKEYS) {
    const field = $(hotkey.field);
    const shortcut = cfg[hotkey.key];
    // The field being set keeps its "press keys…" until it stops waiting.
    if (state.waiting === hotkey.field) continue;
    setText(field, shortcut !== '' ? shortcut : '—');
  }
  // A row whose shortcut is not in force says so, in its description too.
  showStates();
  for (const toggle of SWITCHES) {
    $(toggle.id).setAttribute('aria-checked', cfg[toggle.key] ? 'true' : 'false');
  }
  setText($('dir'), shownFolder());
  const pattern = state.patternDraft !== null ? state.patternDraft : cfg.filename_pattern;
  setText($('pattern'), pattern);
  showPatternProblem(patternProblem(pattern));
  const format = isJpeg(cfg.format) ? 'jpeg' : 'png';
  setText($('format'), format);
  $('quality-wrap').hidden = format !== 'jpeg';
  setText($('quality'), String(cfg.jpeg_quality));
  showReadout('quality', `${cfg.jpeg_quality}%`);
  setText($('dim'), String(cfg.dim));
  showReadout('dim', `${Math.round(cfg.dim * 100)}%`);
  $('ask-note').textContent = cfg.ask_where_to_save
    ? 'Cancelling the dialog is fine — the shot is already on the clipboard.'
    : `Shots are written straight to ${$('dir').value}.`;
}

// The name a pattern makes at its longest (a four-digit year, two digits
// for the other codes), with the characters a file name cannot hold made
// "-", as the native side renders it.
function widestName(pattern) {
  return pattern
    .replaceAll('%Y', '2000')
    .replace(/%[mdHMS]/g, '00')
    .replace(/[/\\:*?"<>|\x01-\x1f\x7f]/g, '-');
}

// What is wrong with a file-name pattern: {refused} when no file could
// have its name, {note} when the default pattern names the files instead,
// or null.
function patternProblem(pattern) {
  const name = widestName(pattern);
  const bytes = new TextEncoder().encode(name).length;
  if (bytes > NAME_BYTES) return { refused: `Too long for a file name: ${bytes} bytes, at most ${NAME_BYTES}.` };
  if (name.replaceAll('.', '').trim() === '') {
    return { note: `A name of only spaces or dots is not used: files get the default name, ${DEFAULT_PATTERN}.` };
  }
  return null;
}

function showPatternProblem(problem) {
  const note = $('pattern-note');
  const text = problem ? problem.refused || problem.note : '';
  if (note.textContent !== text) note.textContent = text;
  note.hidden = text === '';
  note.classList.toggle('bad', Boolean(problem && problem.refused));
  $('pattern').setAttribute('aria-invalid', problem && problem.refused ? 'true' : 'false');
}

// A pattern that makes no file name is shown with its reason and not saved;
// the last one that does stays in force.
function editPattern(pattern) {
  const problem = patternProblem(pattern);
  showPatternProblem(problem);
  if (problem && problem.refused) {
    state.patternDraft = pattern;
    return;
  }
  state.patternDraft = null;
  editSetting('filename_pattern', pattern, false);
}

function showFolderProblem(text) {
  const line = $('dir-problem');
  const shown = typeof text === 'string' ? text : '';
  if (line.textContent !== shown) line.textContent = shown;
  line.hidden = shown === '';
}

// Asks whether shots can be written into the folder now in the settings.
function checkFolder() {
  if (!state.config) return;
  const dir = state.config.save_dir;
  vexlo.invoke('check_save_dir', { dir }).then(
    (problem) => {
      // A folder chosen meanwhile is checked by its own question.
      if (state.config.save_dir === dir) showFolderProblem(problem);
    },
    () => {},
  );
}

function showConfigNotice(text) {
  const shown = typeof text === 'string' && text !== '';
  $('config-notice-text').textContent = shown ? text : '';
  $('config-notice').hidden = !shown;
}

// Shows or hides a notice of the footer. The footer grows and shrinks
// upwards, so the scrolling part above keeps its content in place, unless
// it is scrolled near its end and would be pulled down as the footer
// shrinks: room is then added below its content. That room is worked out
// anew at every change, so it is only ever what holds the content in place
// now, and goes as soon as the footer grows back.
function setNotice(id, hidden) {
  const notice = $(id);
  if (notice.hidden === hidden) return;
  const main = document.querySelector('main');
  const top = main.scrollTop;
  main.style.paddingBottom = '';
  notice.hidden = hidden;
  const room = top - (main.scrollHeight - main.clientHeight);
  if (room > 0) main.style.paddingBottom = `${parseFloat(getComputedStyle(main).paddingBottom) + room}px`;
  main.scrollTop = top;
}

// A list of HotkeyBinding as the native side sends it, or null when the
// value is not one (nothing of it is then shown).
function bindingList(value) {
  const isBinding = (b) =>
    b !== null &&
    typeof b === 'object' &&
    typeof b.mode === 'string' &&
    typeof b.accelerator === 'string' &&
    typeof b.ok === 'boolean' &&
    (b.error === null || b.error === undefined || typeof b.error === 'string');
  return Array.isArray(value) && value.every(isBinding) ? value : null;
}

// A shortcut text in one spelling (modifiers in one order, any case,
// "Control" as "Ctrl"), so that two spellings of one key compare equal.
function sameKeyText(accelerator) {
  const parts = accelerator.split('+').map((part) => part.trim().toLowerCase());
  const key = parts.pop();
  const modifiers = new Set(parts.map((part) => (part === 'control' ? 'ctrl' : part)));
  return [...['ctrl', 'shift', 'alt', 'super'].filter((m) => modifiers.has(m)), key].join('+');
}

// The row of a binding; a mode the page does not know has none.
function rowOf(binding) {
  return HOTKEYS.find((hotkey) => hotkey.mode === binding.mode) ?? null;
}

// The Vexlo row that holds the key a refused binding asked for, if any: the
// system refuses a second registration of one key.
function vexloHolder(binding, bindings) {
  const wanted = sameKeyText(binding.accelerator);
  const holder = bindings.find(
    (other) =>
      other.ok && other.accelerator !== '' && rowOf(other) !== rowOf(binding) && sameKeyText(other.accelerator) === wanted,
  );
  return holder ? rowOf(holder) : null;
}

// Whether the host has confirmed the row's shortcut of the copy: its latest
// word on the row names that key. Until a save is sent the copy is what the
// host started with.
function confirmed(hotkey) {
  if (!state.config || state.savesSent === 0) return true;
  const binding = state.live[hotkey.mode];
  return binding !== undefined && sameKeyText(state.config[hotkey.key]) === sameKeyText(binding.accelerator);
}

// What a row says while its shortcut of the copy is not confirmed: the save
// is on its way, or it did not bring the key into force; null once
// confirmed.
function unconfirmedState(hotkey) {
  if (confirmed(hotkey)) return null;
  if (state.saving) return { text: 'saving…', reason: '' };
  const binding = state.live[hotkey.mode];
  let reason;
  if (!binding) reason = 'Not in force: Vexlo has not confirmed this key';
  else if (binding.accelerator === '') reason = 'Not in force: this row still has no key';
  else if (binding.ok) reason = `Not in force: ${binding.accelerator} is still the key`;
  else reason = `Not in force: this row still asks for ${binding.accelerator}, which is taken`;
  return { text: 'not saved', reason };
}

// Takes a list of HotkeyBinding as what the host has in force and shows it;
// false when the value is not such a list. A row the list leaves out keeps
// what was known of it.
function showBindings(value) {
  const bindings = bindingList(value);
  if (!bindings) return false;
  state.bindingsShown += 1;
  state.listed = bindings.filter(rowOf);
  for (const binding of state.listed) state.live[binding.mode] = binding;
  showStates();
  return true;
}

// The state texts and the "ps-taken" panel, from what the host has in force
// and the settings copy; the fields' descriptions agree with them. The panel
// and a refused key's holder follow the latest list alone.
function showStates() {
  const bindings = state.listed;
  if (bindings.length > 0) {
    setNotice(
      'ps-taken',
      !bindings.some((b) => !b.ok && /printscreen|prtsc/i.test(b.accelerator) && !vexloHolder(b, bindings)),
    );
  }
  for (const hotkey of HOTKEYS) {
    const binding = state.live[hotkey.mode];
    const unconfirmed = unconfirmedState(hotkey);
    // What the field's description says the row has: the key in force when
    // the copy's is not confirmed.
    const holds = unconfirmed && binding ? binding.accelerator : state.config?.[hotkey.key];
    if (holds !== undefined) $(hotkey.holds).textContent = holds !== '' ? `Now ${holds}.` : 'Now no shortcut.';
    if (!binding && !unconfirmed) continue;
    const text = $(hotkey.state);
    let reason = '';
    text.classList.remove('ok', 'bad');
    if (unconfirmed) {
      // The row must not pass the old key's state off as the new one's.
      text.textContent = unconfirmed.text;
      if (unconfirmed.text === 'not saved') text.classList.add('bad');
      reason = unconfirmed.reason;
    } else if (binding.accelerator === '') {
      text.textContent = 'not bound';
    } else if (binding.ok) {
      text.textContent = 'active';
      text.classList.add('ok');
    } else {
      text.textContent = 'key taken';
      text.classList.add('bad');
      const holder = vexloHolder(binding, bindings);
      reason = holder ? `Already the key of “${$(holder.field).labels[0].textContent}”` : (binding.error ?? '');
    }
    // The reason is the state's tooltip, and also a text of its own that the
    // field's description includes and the keyboard reaches (the state
    // takes the focus while it has a reason).
    text.title = reason;
    $(hotkey.reason).textContent = reason;
    if (reason !== '') text.tabIndex = 0;
    else text.removeAttribute('tabindex');
  }
}

// After a save that failed or went unconfirmed, asks the host what it has in
// force, unless newer states come first.
function askWhatIsInForce() {
  const shownBefore = state.bindingsShown;
  const savesBefore = state.savesSent;
  vexlo.invoke('hotkey_status').then(
    (answer) => {
      if (state.bindingsShown !== shownBefore || state.savesSent !== savesBefore) return;
      const bindings = bindingList(answer);
      if (bindings && bindings.length > 0) showBindings(bindings);
    },
    () => {},
  );
}

// The latest save did not go through, or it is not known whether it did.
function saveInDoubt() {
  state.saving = false;
  showStates();
  askWhatIsInForce();
}

// ---------------------------------------------------------------------------
// Saving: every save sends the whole copy.

function sendSave() {
  const cfg = { ...state.config };
  const save = ++state.savesSent;
  // Only the latest save's answer counts: an earlier one, however late,
  // tells of settings that are no longer the page's.
  const latest = () => save === state.savesSent;
  const answered = () => {
    clearTimeout(state.confirmTimer);
    state.confirmTimer = null;
  };
  clearTimeout(state.confirmTimer);
  state.saving = true;
  showStates();
  state.confirmTimer = setTimeout(() => {
    state.confirmTimer = null;
    showStatus(NOT_CONFIRMED, null);
    saveInDoubt();
  }, CONFIRM_MS);
  vexlo.invoke('save_config', { cfg }).then(
    (answer) => {
      if (!latest()) return;
      answered();
      const bindings = bindingList(answer);
      if (bindings) {
        state.saving = false;
        showBindings(bindings);
        if (HOTKEYS.every(confirmed)) {
          showStatus('Saved');
        } else {
          // The settings are written, but a row's new key is not in force.
          showStatus(NOT_IN_FORCE, 6000);
          askWhatIsInForce();
        }
      } else {
        showStatus(`Saved, but the shortcut states could not be read: ${NOT_UNDERSTOOD}`, 6000);
        saveInDoubt();
      }
      fillControls();
    },
    (failure) => {
      if (!latest()) return;
      answered();
      showStatus(`Could not save: ${failure}`, 6000);
      saveInDoubt();
    },
  );
}

function cancelPendingSave() {
  clearTimeout(state.saveTimer);
  state.saveTimer = null;
}

function saveLater() {
  cancelPendingSave();
  state.saveTimer = setTimeout(() => {
    state.saveTimer = null;
    sendSave();
  }, SAVE_DELAY_MS);
}

function saveNow() {
  cancelPendingSave();
  sendSave();
}

// Changes one setting of the copy and asks for a save; nothing happens
// before the copy exists.
function editSetting(key, value, immediate) {
  if (!state.config) return;
  state.config[key] = value;
  if (immediate) saveNow();
  else saveLater();
}

// ---------------------------------------------------------------------------
// Shortcut fields

// The shortcut text of a key press, or null when the press makes none.
function shortcutText(event) {
  const code = event.code;
  let key = null;
  let match;
  if ((match = /^Key([A-Z])$/.exec(code))) key = match[1];
  else if ((match = /^Digit([0-9])$/.exec(code))) key = match[1];
  else if (/^F[0-9]{1,2}$/.test(code)) key = code;
  else if ((match = /^Numpad([0-9])$/.exec(code))) key = `Numpad${match[1]}`;
  else if (Object.hasOwn(NAMED_KEYS, code)) key = NAMED_KEYS[code];
  if (key === null) return null;

  const modifiers = [];
  if (event.ctrlKey) modifiers.push('Ctrl');
  if (event.shiftKey) modifiers.push('Shift');
  if (event.altKey) modifiers.push('Alt');
  if (superHeld(event)) modifiers.push('Super');
  if (modifiers.length === 0 && key !== 'PrintScreen' && !/^F[0-9]{1,2}$/.test(key)) return null;
  return [...modifiers, key].join('+');
}

// The Super (Windows, Meta) key by its names in the engines: WebKitGTK
// reports it as a key of its own but never in metaKey.
function isSuperKey(event) {
  return ['Meta', 'OS', 'Super'].includes(event.key) || /^(Meta|OS|Super)(Left|Right)$/.test(event.code);
}

function superHeld(event) {
  const held = (name) => typeof event.getModifierState === 'function' && event.getModifierState(name);
  return event.metaKey || held('Meta') || held('OS') || held('Super') || state.superDown;
}

// Follows the Super key's own presses and releases for the engines that
// report nothing else of it; leaving the window forgets it.
function trackSuperKey() {
  document.addEventListener('keydown', (event) => {
    if (isSuperKey(event)) state.superDown = true;
  }, true);
  document.addEventListener('keyup', (event) => {
    if (isSuperKey(event)) state.superDown = false;
  }, true);
  window.addEventListener('blur', () => {
    state.superDown = false;
  });
}

function isKey(event, name) {
  return event.key === name || event.code === name;
}

// Tab and Shift+Tab without another modifier move the focus, as everywhere.
function movesFocus(event) {
  return isKey(event, 'Tab') && !event.ctrlKey && !event.altKey && !superHeld(event);
}

// A shortcut field waits for keys from the moment it takes the focus until a
// key sets or clears its shortcut, or Escape keeps it. It then keeps the
// focus, showing the new value, so the keyboard user stays in place and a
// screen reader reads what was set; Enter, Space or a click waits again.
function startWaiting(hotkey) {
  const field = $(hotkey.field);
  if (state.waiting === hotkey.field) return;
  state.waiting = hotkey.field;
  $('hk-waits').textContent = WAITS_TEXT;
  field.value = 'press keys…';
  field.select();
  // While the field waits, the program's shortcuts are let go: a
  // combination bound to a row reaches the field instead of firing.
  vexlo.invoke('suspend_hotkeys').catch(() => {});
}

function stopWaiting(hotkey) {
  if (state.waiting !== hotkey.field) return;
  state.waiting = null;
  $('hk-waits').textContent = SET_TEXT;
  vexlo.invoke('resume_hotkeys').catch(() => {});
  // The field shows the copy again: the new shortcut, the old one, or "—".
  fillControls();
}

function readShortcut(hotkey, event) {
  if (movesFocus(event)) return;
  event.preventDefault();
  if (state.waiting !== hotkey.field) {
    const plain = !event.ctrlKey && !event.shiftKey && !event.altKey && !superHeld(event);
    if (plain && (isKey(event, 'Enter') || isKey(event, ' ') || isKey(event, 'Space'))) startWaiting(hotkey);
    return;
  }
  if (isKey(event, 'Escape')) {
    stopWaiting(hotkey);
    return;
  }
  const text = isKey(event, 'Backspace') || isKey(event, 'Delete') ? '' : shortcutText(event);
  if (text === null) return;
  editSetting(hotkey.key, text, true);
  stopWaiting(hotkey);
}

function bindShortcutField(hotkey) {
  const field = $(hotkey.field);
  field.addEventListener('focus', () => {
    // The focus given back with the window (after the overlay, another
    // window, a hidden window shown again) is no request to type a
    // shortcut: the program's shortcuts stay live.
    if (state.awayFrom !== hotkey.field) startWaiting(hotkey);
  });
  // A click on the field that has the focus but no longer waits.
  field.addEventListener('click', () => startWaiting(hotkey));
  field.addEventListener('keydown', (event) => readShortcut(hotkey, event));
  // Windows gives web views no key-down for PrintScreen, only the key-up; a
  // key-up of it that reaches a field still waiting is that press.
  field.addEventListener('keyup', (event) => {
    event.preventDefault();
    if (event.code === 'PrintScreen' && state.waiting === hotkey.field) readShortcut(hotkey, event);
  });
  field.addEventListener('blur', () => {
    stopWaiting(hotkey);
    $('hk-waits').textContent = WAITS_TEXT;
  });
}

// ---------------------------------------------------------------------------
// The other controls

function bindSwitches() {
  for (const toggle of SWITCHES) {
    // The row takes every click inside it, the switch's own included, so a
    // click anywhere on the row flips it exactly once.
    $(toggle.id)
      .closest('.toggle-row')
      .addEventListener('click', () => {
        if (!state.config) return;
        const on = !state.config[toggle.key];
        $(toggle.id).setAttribute('aria-checked', on ? 'true' : 'false');
        editSetting(toggle.key, on, toggle.immediate);
      });
  }
}

function pickFolder() {
  vexlo.invoke('pick_save_dir').then(
    (folder) => {
      if (typeof folder !== 'string' || folder === '' || !state.config) return;
      state.config.save_dir = folder;
      fillControls();
      saveNow();
      checkFolder();
    },
    () => {},
  );
}

function takePrintScreen() {
  const button = $('ps-take');
  button.disabled = true;
  const savesBefore = state.savesSent;
  vexlo
    .invoke('take_printscreen')
    .then(
      (answer) => {
        // A save sent meanwhile answers with newer states.
        const bindings = bindingList(answer);
        if (state.savesSent === savesBefore) showBindings(bindings);
        setNotice('ps-claim', true);
        const region = bindings?.find((b) => b.mode === 'region');
        showStatus(
          region && region.ok
            ? "PrintScreen is Vexlo's now"
            : "Windows has been told to let go — sign out and back in, and the key is Vexlo's",
          9000,
        );
      },
      (failure) => showStatus(`Could not change the setting: ${failure}`, 8000),
    )
    .finally(() => {
      button.disabled = false;
    });
}

// Hides the welcome. The keyboard's place goes where the welcome was, to the
// heading of the keys that follow it, so the next Tab goes on from there
// (focus left on a hidden button falls back to the top of the page).
function closeWelcome() {
  const welcome = $('welcome');
  const hadFocus = welcome.contains(document.activeElement);
  welcome.hidden = true;
  if (hadFocus) $('keys-heading').focus();
}

function acceptWelcome() {
  closeWelcome();
  if (!state.config) return;
  state.config.autostart = true;
  $('autostart').setAttribute('aria-checked', 'true');
  saveNow();
  showStatus('Vexlo will start with Windows');
}

function captureNow(mode) {
  vexlo.invoke('capture_now', { mode }).catch(() => {});
}

// Notes the shortcut field that has the focus when the window loses it: its
// focus events until the user next presses a key (other than a modifier) or
// a button in the page are the window's coming back. (The engines differ in
// the order of the window's and the field's events, WebKitGTK gives the
// focus back twice, and its document.hasFocus() still reads true in the
// field's blur.)
function followWindowFocus() {
  window.addEventListener('blur', () => {
    const field = document.activeElement;
    state.awayFrom = HOTKEYS.some((hotkey) => hotkey.field === field?.id) ? field.id : null;
  });
  const back = () => {
    state.awayFrom = null;
  };
  window.addEventListener('pointerdown', back, true);
  // A modifier alone may be the start of one of the program's shortcuts.
  window.addEventListener('keydown', (event) => {
    if (!['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'AltGraph'].includes(event.key) && !isSuperKey(event)) back();
  }, true);
}

function bindControls() {
  followWindowFocus();
  HOTKEYS.forEach(bindShortcutField);
  bindSwitches();
  $('browse').addEventListener('click', pickFolder);
  $('pattern').addEventListener('input', (event) => editPattern(event.target.value));
  $('format').addEventListener('change', (event) => {
    $('quality-wrap').hidden = event.target.value !== 'jpeg';
    editSetting('format', event.target.value, false);
  });
  $('quality').addEventListener('input', (event) => {
    const quality = Number(event.target.value);
    showReadout('quality', `${quality}%`);
    editSetting('jpeg_quality', quality, false);
  });
  $('dim').addEventListener('input', (event) => {
    const dim = Number(event.target.value);
    showReadout('dim', `${Math.round(dim * 100)}%`);
    editSetting('dim', dim, false);
  });
  $('ps-take').addEventListener('click', takePrintScreen);
  $('welcome-yes').addEventListener('click', acceptWelcome);
  $('welcome-no').addEventListener('click', closeWelcome);
  $('take').addEventListener('click', () => captureNow('region'));
  $('take-full').addEventListener('click', () => captureNow('full'));
  $('hide').addEventListener('click', () => vexlo.hideWindow());
}

function listenToEvents() {
  vexlo.listen('vexlo://bindings', showBindings);
  vexlo.listen('vexlo://first-run', () => {
    $('welcome').hidden = false;
  });
  // Payloads that are not texts have nothing to say to the user.
  vexlo.listen('vexlo://saved', (path) => {
    if (typeof path === 'string') showStatus(`Saved to ${path}`, 5000);
  });
  vexlo.listen('vexlo://note', (text) => {
    if (typeof text === 'string') showStatus(text, 7000);
    // A shot that could not be written may have found the folder gone bad.
    checkFolder();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') checkFolder();
  });
}

// ---------------------------------------------------------------------------
// Start

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The type of every setting, as the native side writes it.
const SETTING_TYPES = {
  hotkey_region: 'string',
  hotkey_full: 'string',
  hotkey_screen: 'string',
  save_dir: 'string',
  format: 'string',
  jpeg_quality: 'number',
  copy_to_clipboard: 'boolean',
  ask_where_to_save: 'boolean',
  filename_pattern: 'string',
  dim: 'number',
  autostart: 'boolean',
  hotkey_record: 'string',
  automation_allow_desktop: 'boolean',
};

// The settings of a get_config answer, or null when the answer does not
// hold them whole.
function settingsOf(answer) {
  const cfg = answer !== null && typeof answer === 'object' ? answer.config : null;
  if (cfg === null || typeof cfg !== 'object' || Array.isArray(cfg)) return null;
  const fits = ([key, type]) => typeof cfg[key] === type && (type !== 'number' || Number.isFinite(cfg[key]));
  return Object.entries(SETTING_TYPES).every(fits) ? { ...cfg } : null;
}

async function loadConfig() {
  let answer;
  try {
    answer = await vexlo.invoke('get_config');
  } catch (failure) {
    // Without the settings the page cannot save them; it says so and stays
    // as the document has it.
    showStatus(`Could not read the settings: ${failure}`, null);
    return;
  }
  const config = settingsOf(answer);
  if (!config) {
    showStatus(`Could not read the settings: ${NOT_UNDERSTOOD}`, null);
    return;
  }
  state.config = config;
  state.defaultDir = typeof answer.resolvedSaveDir === 'string' ? answer.resolvedSaveDir : '';
  showConfigNotice(answer.configNotice);
  showFolderProblem(answer.saveDirProblem);
  fillControls();
}

// The start-up registration may not have run yet when the page loads.
async function pollHotkeyStatus() {
  for (let attempt = 1; attempt <= HOTKEY_POLLS; ++attempt) {
    const shownBefore = state.bindingsShown;
    const bindings = bindingList(await vexlo.invoke('hotkey_status').catch(() => []));
    // A save's answer or the bindings event meanwhile is newer.
    if (state.bindingsShown !== shownBefore) return;
    if (bindings && bindings.length > 0) {
      showBindings(bindings);
      return;
    }
    await wait(HOTKEY_POLL_MS);
  }
}

async function askAboutPrintScreen() {
  const held = await vexlo.invoke('windows_holds_printscreen').catch(() => null);
  setNotice('ps-claim', held !== true);
}

async function start() {
  trackSuperKey();
  window.addEventListener('resize', fitStatus);
  listenToEvents();
  bindControls();
  await loadConfig();
  await pollHotkeyStatus();
  await askAboutPrintScreen();
}

start();
