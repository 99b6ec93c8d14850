// The page of qvctl serve. Reads go to /api/*, writes are POSTs carrying the run's token in
// X-QV-Token; the server pushes streams, setting values, profile changes and log entries as
// Server-Sent Events on /api/events.
'use strict';

const token = document.querySelector('meta[name="qv-token"]').content;
const $ = (id) => document.getElementById(id);
const METER_CHANNELS = ['FL', 'FR', 'FC', 'RL', 'RR', 'SL', 'SR', 'SW'];
const METER_FLOOR_DB = -60;
const LOG_KEPT = 500;
const RETRY_MS = 5000;  // the server's Retry-After for a refused event stream

// el('div', {class: 'x', text: 'y'}, child...): a new element.
function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') e.textContent = v;
    else if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

async function api(method, path, body) {
  const init = { method, credentials: 'same-origin', headers: {} };
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.headers['X-QV-Token'] = token;
    init.body = JSON.stringify(body === undefined ? {} : body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    return { ok: false, status: 0, data: { error: 'the server does not answer (' + e.message + ')' } };
  }
  let data;
  try {
    data = await response.json();
  } catch (e) {
    data = { error: 'HTTP ' + response.status };
  }
  return { ok: response.ok, status: response.status, data };
}

// A refusal as the page shows it: the message and, where the component gave one, the HRESULT.
function failureText(data) {
  if (!data) return 'refused';
  return data.hresult ? `${data.error} [${data.hresult}]` : data.error || 'refused';
}

let toastTimer = 0;
function toast(text, isError) {
  const t = $('toast');
  t.textContent = text;
  t.className = 'toast show' + (isError ? ' error' : '');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.className = 'toast'; }, 4000);
}

const shortName = (name) => name.replace(/^kQvSet_/, '');

// ---------------------------------------------------------------- streams

const streamCards = new Map();  // key name -> {card, meters: [{bar, label}], ...}
const streamStats = { events: 0, times: [] };
window.qvStreamStats = streamStats;  // read by the browser test: how often the meters refresh

function meterFraction(db) {
  if (!Number.isFinite(db)) return 0;
  return Math.max(0, Math.min(1, (db - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

function newStreamCard(s) {
  const meters = [];
  const meterBox = el('div', { class: 'meters' });
  for (const ch of METER_CHANNELS) {
    const bar = el('div', { class: 'bar' });
    const label = el('span', { class: 'db' });
    const box = el('div', { class: 'meter', 'data-channel': ch }, label, el('div', { class: 'track' }, bar),
                   el('span', { class: 'ch', text: ch }));
    meterBox.append(box);
    meters.push({ bar, label, box });
  }
  const view = {
    app: el('strong'), number: el('span', { class: 'hint' }), direction: el('span', { class: 'badge direction' }),
    visible: el('span', { class: 'badge' }), mask: el('span', { class: 'badge mask' }), meters,
  };
  view.title = el('div', { class: 'stream-title' }, view.app, view.number);
  view.card = el('div', { class: 'stream', 'data-key': s.key }, view.title,
                 el('div', { class: 'stream-facts' }, view.direction, view.visible, view.mask), meterBox);
  return view;
}

// Only what changed is touched: the card's elements stay the same between updates.
function setText(node, text) { if (node.textContent !== text) node.textContent = text; }

function updateStreamCard(view, s) {
  view.card.dataset.app = s.application;
  view.card.dataset.visible = s.visible ? 'true' : 'false';
  view.title.title = s.fullPath || '';
  setText(view.app, s.application || '(no application)');
  setText(view.number, ` #${s.number}`);
  setText(view.direction, s.direction);
  setText(view.visible, s.visible ? 'visible' : 'not visible');
  view.visible.className = 'badge ' + (s.visible ? 'on' : 'off');
  setText(view.mask, 'mask ' + s.maskText);
  view.mask.dataset.mask = String(s.mask);
  s.meters.forEach((db, i) => {
    const m = view.meters[i];
    m.bar.style.height = (meterFraction(db) * 100).toFixed(1) + '%';
    m.bar.classList.toggle('hot', db > -6);
    setText(m.label, db <= METER_FLOOR_DB ? '-∞' : db.toFixed(1));
    m.box.dataset.db = String(db);
  });
}

function showStreams(streams) {
  streamStats.events += 1;
  const now = performance.now();
  streamStats.times.push(now);
  while (streamStats.times.length && now - streamStats.times[0] > 2000) streamStats.times.shift();
  if (streamStats.times.length > 1) {
    const span = (now - streamStats.times[0]) / 1000;
    streamStats.rate = (streamStats.times.length - 1) / span;
    $('stream-rate').textContent = `${streamStats.rate.toFixed(1)} updates/s`;
  }

  const box = $('streams');
  const seen = new Set();
  for (const s of streams.instances) {
    seen.add(s.key);
    let view = streamCards.get(s.key);
    if (!view) {
      view = newStreamCard(s);
      streamCards.set(s.key, view);
      box.append(view.card);
    }
    updateStreamCard(view, s);
  }
  for (const [key, view] of streamCards) {
    if (seen.has(key)) continue;
    view.card.remove();
    streamCards.delete(key);
  }
  const empty = box.querySelector('.empty');
  if (empty) {
    empty.textContent = 'No stream instance is registered.';
    empty.classList.toggle('hidden', streamCards.size > 0);
  }
  $('stream-count').textContent = String(streamCards.size);
  if (streams.error) toast(streams.error, true);
  drawBars(streams.bars || []);
}

// The four visualiser blocks side by side: the first value of each couple as a bar, the
// second as a tick above it.
function drawBars(blocks) {
  const canvas = $('bars');
  const ctx = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  ctx.clearRect(0, 0, w, h);
  let top = 0;
  for (const b of blocks) for (const [a, c] of b) top = Math.max(top, Math.abs(a), Math.abs(c));
  if (top <= 0) top = 1;
  const gap = 16, blockWidth = (w - gap * 3) / 4;
  blocks.forEach((couples, bi) => {
    const x0 = bi * (blockWidth + gap);
    ctx.fillStyle = '#1d2430';
    ctx.fillRect(x0, 0, blockWidth, h);
    ctx.fillStyle = '#7c8799';
    ctx.font = '11px sans-serif';
    ctx.fillText(`block ${bi + 1}`, x0 + 4, 12);
    if (!couples.length) return;
    const slot = blockWidth / couples.length;
    couples.forEach(([a, c], i) => {
      const bar = Math.abs(a) / top * (h - 20), tick = Math.abs(c) / top * (h - 20);
      ctx.fillStyle = '#3fb6a8';
      ctx.fillRect(x0 + i * slot + 1, h - bar, Math.max(1, slot - 2), bar);
      ctx.fillStyle = '#f0c14b';
      ctx.fillRect(x0 + i * slot + 1, h - tick - 1, Math.max(1, slot - 2), 2);
    });
  });
}

// ---------------------------------------------------------------- settings editor

let catalogue = [];
const rows = [];  // by setting id: {row, show(entry), entry}

function rangeText(s) {
  const parts = [];
  if (s.minimum !== null && s.maximum !== null && s.minimum !== undefined) parts.push(`${s.minimum} … ${s.maximum}`);
  if (s.default !== undefined && s.default !== null && !Array.isArray(s.default)) parts.push(`default ${s.default}`);
  return parts.join(', ');
}

function setMessage(view, text, kind) {
  view.msg.textContent = text || '';
  view.msg.className = 'msg' + (kind ? ' ' + kind : '');
}

async function write(view, value) {
  const r = await api('POST', `/api/settings/${view.s.id}`, { value });
  if (!r.ok) {
    setMessage(view, failureText(r.data), 'error');
    view.show(view.entry, true);  // the control goes back to what the profile holds
    return false;
  }
  view.dirty = false;
  applyEntry(r.data.id, r.data.entry);
  setMessage(view, 'written', 'ok');
  return true;
}

async function reset(view) {
  const r = await api('POST', `/api/settings/${view.s.id}/reset`, {});
  if (!r.ok) return setMessage(view, failureText(r.data), 'error');
  view.dirty = false;
  applyEntry(r.data.id, r.data.entry);
  setMessage(view, 'reset to default', 'ok');
}

function scalarEditor(view) {
  const s = view.s;
  const isFloat = s.type === 'Float';
  const hasRange = typeof s.minimum === 'number' && typeof s.maximum === 'number' && s.maximum > s.minimum;
  const number = el('input', { class: 'num', type: 'text', inputmode: isFloat ? 'decimal' : 'numeric',
                               'aria-label': shortName(s.name) });
  let slider = null;
  if (hasRange) {
    // A float slider takes any value, so that it holds the stored one exactly (a step would
    // move -3 to the nearest step from the minimum); a drag is rounded to a thousandth of the
    // range, in decimal digits.
    const digits = isFloat ? Math.max(0, -Math.floor(Math.log10((s.maximum - s.minimum) / 1000))) : 0;
    const dragged = () => (isFloat ? Number(Number(slider.value).toFixed(digits)) : Number(slider.value));
    slider = el('input', { class: 'slider', type: 'range', min: s.minimum, max: s.maximum,
                           step: isFloat ? 'any' : '1', 'aria-label': shortName(s.name) + ' slider' });
    slider.addEventListener('input', () => { number.value = String(dragged()); });
    slider.addEventListener('change', () => write(view, dragged()));
  }
  // The typed text goes to the server as it is: the server reads it the way qvctl set does,
  // and a refusal (text, out of range) comes back as a message.
  const commit = () => {
    if (number.value.trim() === String(view.shown)) return;
    write(view, number.value.trim());
  };
  number.addEventListener('change', commit);
  number.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); commit(); } });
  view.show = (entry, force) => {
    if ('value' in entry) {
      view.shown = entry.value;
      if (force || document.activeElement !== number) number.value = String(entry.value);
      if (slider) slider.value = String(entry.value);
    } else if (slider && typeof s.default === 'number') {
      slider.value = String(s.default);
    }
  };
  return el('div', { class: 'editor scalar' }, slider, number, el('span', { class: 'range', text: rangeText(s) }));
}

function booleanEditor(view) {
  const box = el('input', { type: 'checkbox', 'aria-label': shortName(view.s.name) });
  box.addEventListener('change', () => write(view, box.checked));
  view.show = (entry) => { if ('value' in entry) box.checked = entry.value === true; };
  return el('div', { class: 'editor' }, el('label', { class: 'switch' }, box, el('span', { class: 'knob' })),
            el('span', { class: 'range', text: `default ${view.s.default}` }));
}

// Lists of floats, couples and texts: one row per element, editable, applied as a whole.
function listEditor(view) {
  const s = view.s;
  const items = el('div', { class: 'items' });
  const fields = s.type === 'FloatCoupleArray' ? 2 : 1;
  const toInput = (v) => el('input', { type: 'text', value: v === undefined ? '' : String(v),
                                       class: s.type === 'ShortStringArray' ? 'text' : 'num',
                                       oninput: () => { view.dirty = true; } });
  const addItem = (value) => {
    const inputs = fields === 2 ? [toInput(value?.[0]), toInput(value?.[1])] : [toInput(value)];
    const item = el('div', { class: 'item' }, ...inputs,
                    el('button', { type: 'button', class: 'small', title: 'remove', text: '×',
                                   onclick: () => { item.remove(); view.dirty = true; } }));
    items.append(item);
  };
  // Numbers go as numbers; anything else as the text typed, for the server to refuse.
  const read = (input) => {
    const t = input.value.trim();
    if (s.type === 'ShortStringArray') return input.value;
    return t !== '' && Number.isFinite(Number(t)) ? Number(t) : t;
  };
  const apply = () => {
    const value = [...items.children].map((item) => {
      const inputs = [...item.querySelectorAll('input')];
      return fields === 2 ? inputs.map(read) : read(inputs[0]);
    });
    write(view, value);
  };
  view.show = (entry, force) => {
    if (view.dirty && !force) return;
    view.dirty = false;
    items.replaceChildren();
    if (Array.isArray(entry.value)) entry.value.forEach(addItem);
  };
  return el('div', { class: 'editor list' }, items,
            el('div', { class: 'row' },
               el('button', { type: 'button', class: 'small', text: '+ add',
                              onclick: () => { addItem(fields === 2 ? [0, 0] : (s.type === 'ShortStringArray' ? '' : 0)); view.dirty = true; } }),
               el('button', { type: 'button', class: 'small apply', text: 'apply', onclick: apply })));
}

function bytesEditor(view) {
  const area = el('textarea', { rows: 2, spellcheck: 'false', oninput: () => { view.dirty = true; },
                                placeholder: 'Base64, or hex:0102…' });
  view.show = (entry, force) => {
    if ((force || !view.dirty) && typeof entry.value === 'string') area.value = entry.value;
  };
  return el('div', { class: 'editor bytes' }, area,
            el('button', { type: 'button', class: 'small apply', text: 'apply',
                           onclick: () => write(view, area.value.trim()) }));
}

function stringEditor(view) {
  view.show = () => {};
  return el('div', { class: 'editor' },
            el('input', { type: 'text', value: view.s.default || '', readonly: true, class: 'text' }),
            el('span', { class: 'range', text: 'read-only here: the interface has no string getter or setter' }));
}

const editors = {
  Float: scalarEditor, LongInt: scalarEditor, Boolean: booleanEditor, FloatArray: listEditor,
  FloatCoupleArray: listEditor, ShortStringArray: listEditor, ByteArray: bytesEditor, String: stringEditor,
};

function buildSettings() {
  const groups = new Map();
  for (const s of catalogue) {
    const key = `${s.class} · ${s.device}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(s);
  }
  const box = $('settings');
  box.replaceChildren();
  for (const [key, list] of groups) {
    const body = el('div', { class: 'group-body' });
    const count = el('span', { class: 'count', text: String(list.length) });
    const group = el('details', { class: 'group', open: true, 'data-group': key },
                     el('summary', {}, el('span', { text: key }), count), body);
    group.countLabel = count;
    for (const s of list) {
      const view = { s, entry: {}, dirty: false, shown: undefined };
      const badges = el('span', { class: 'badges' },
                        el('span', { class: 'badge type', text: s.type }),
                        s.supported ? null : el('span', { class: 'badge warn', text: 'unsupported' }),
                        s.globalOnly ? el('span', { class: 'badge global', text: 'global only' }) : null);
      view.lockBadge = el('span', { class: 'badge lock', text: '\u{1F512} locked by policy', hidden: true,
                                    title: 'an administrator holds this setting at its value' });
      badges.append(view.lockBadge);
      view.msg = el('div', { class: 'msg' });
      view.note = el('span', { class: 'note' });
      const editor = editors[s.type](view);
      const resetButton = s.type === 'String' ? null
        : el('button', { type: 'button', class: 'small reset', text: 'reset', title: 'reset to default',
                         onclick: () => reset(view) });
      view.row = el('div', { class: 'setting' + (s.supported ? '' : ' unsupported'), 'data-id': s.id,
                             'data-name': shortName(s.name), 'data-type': s.type },
                    el('div', { class: 'name', title: `${s.name} (${s.id})` },
                       el('span', { text: shortName(s.name) }), badges, view.note),
                    editor, resetButton, view.msg);
      // The component refuses every read and write of an unsupported setting: nothing to edit.
      if (!s.supported) {
        for (const c of view.row.querySelectorAll('input, textarea, button')) c.disabled = true;
        view.note.textContent = 'not supported by the component';
      }
      view.search = `${s.name} ${s.type} ${s.class} ${s.device}`.toLowerCase();
      view.group = group;
      rows[s.id] = view;
      body.append(view.row);
    }
    box.append(group);
  }
  $('settings-count').textContent = String(catalogue.length);
  filterSettings();
}

function filterSettings() {
  const words = $('search').value.toLowerCase().split(/\s+/).filter(Boolean);
  const supportedOnly = $('only-supported').checked;
  const shown = new Map();
  for (const view of rows) {
    if (!view) continue;
    const visible = words.every((w) => view.search.includes(w)) && (!supportedOnly || view.s.supported);
    view.row.classList.toggle('hidden', !visible);
    shown.set(view.group, (shown.get(view.group) || 0) + (visible ? 1 : 0));
  }
  for (const [group, n] of shown) {
    group.classList.toggle('hidden', n === 0);
    group.countLabel.textContent = String(n);
  }
}

// A setting an administrator locked shows the lock and takes no input; the controls it
// disabled (and only those) come back when the lock goes.
function applyLock(view, locked) {
  view.lockBadge.hidden = !locked;
  view.row.classList.toggle('locked', locked);
  for (const c of view.row.querySelectorAll('input, button, textarea, select')) {
    if (locked && !c.disabled) {
      c.disabled = true;
      c.dataset.lockDisabled = '1';
    } else if (!locked && c.dataset.lockDisabled) {
      c.disabled = false;
      delete c.dataset.lockDisabled;
    }
  }
}

function applyEntry(id, entry) {
  const view = rows[id];
  if (!view) return;
  const changed = JSON.stringify(view.entry) !== JSON.stringify(entry);
  const first = !('value' in view.entry || 'error' in view.entry);
  view.entry = entry;
  view.show(entry);
  applyLock(view, entry.locked === true);
  if (!view.s.supported) {
    // Expected to refuse: the row says unsupported, and the refusal is in the tooltip.
    view.note.title = entry.error ? failureText(entry) : '';
  } else if (entry.error && !entry.empty && view.s.type !== 'String') {
    view.note.textContent = '';
    setMessage(view, failureText(entry), 'error');
    view.note.title = failureText(entry);
  } else {
    view.note.textContent = entry.empty ? 'not written yet' : '';
    // A newer value replaces an old refusal.
    if (changed && 'value' in entry && view.msg.classList.contains('error')) setMessage(view, '');
  }
  // A change flashes the row; the first value a row gets is no change.
  if (changed && !first) {
    view.row.classList.remove('flash');
    void view.row.offsetWidth;  // restarts the animation
    view.row.classList.add('flash');
  }
}

// ---------------------------------------------------------------- profiles

let currentContext = '';

function applyProfile(profile) {
  currentContext = profile.context || '';
  $('context-badge').textContent = currentContext ? `profile of ${currentContext}` : 'global profile';
  document.body.dataset.context = currentContext;
  const list = $('contexts');
  list.replaceChildren();
  const entry = (name, label) => {
    const current = name.toLowerCase() === currentContext.toLowerCase();
    return el('li', { class: current ? 'current' : '', 'data-context': name },
              el('span', { class: 'ctx-name', text: label }),
              current ? el('span', { class: 'badge on', text: 'current' })
                      : el('button', { type: 'button', class: 'small switch-to', text: 'switch',
                                       onclick: () => switchContext(name) }),
              name ? el('button', { type: 'button', class: 'small danger delete', text: 'delete',
                                    onclick: () => deleteContext(name) }) : null);
  };
  list.append(entry('', '(global profile)'));
  for (const name of profile.contexts || []) list.append(entry(name, name));
  if (profile.contextsError) toast(profile.contextsError, true);
  (profile.values || []).forEach((e, id) => applyEntry(id, e));
}

async function switchContext(name) {
  const r = await api('POST', '/api/context', { name });
  if (!r.ok) return toast(failureText(r.data), true);
  for (const view of rows) if (view) view.dirty = false;
  applyProfile(r.data);
}

async function deleteContext(name) {
  const r = await api('POST', '/api/context/delete', { name });
  if (!r.ok) return toast(failureText(r.data), true);
  applyProfile(r.data);
  toast(`deleted the profile of ${name}`);
}

function showFileResult(text, kind, details) {
  const box = $('file-result');
  box.className = 'result ' + kind;
  box.replaceChildren(el('div', { text }));
  if (details) box.append(details);
}

const entryText = (e) => ('value' in e ? JSON.stringify(e.value) : (e.empty ? '(not written)' : e.error));

async function saveFile(path) {
  const r = await api('POST', '/api/save', { path });
  if (!r.ok) return showFileResult(failureText(r.data), 'error');
  showFileResult(`saved to ${r.data.path}`, 'ok');
}

async function loadFile(path) {
  const r = await api('POST', '/api/load', { path });
  if (!r.ok) return showFileResult(failureText(r.data), 'error');
  for (const view of rows) if (view) view.dirty = false;
  applyProfile(r.data);
  const changed = r.data.changed || [];
  const list = el('ul', { class: 'changed' });
  for (const c of changed) {
    list.append(el('li', { 'data-name': shortName(c.name) }, el('strong', { text: shortName(c.name) }),
                   el('span', { text: ` ${entryText(c.before)} → ${entryText(c.after)}` })));
  }
  showFileResult(`loaded ${r.data.path}: ${changed.length} setting(s) changed`, 'ok', list);
}

// ---------------------------------------------------------------- event log

function addLog(entry) {
  const log = $('log');
  // A change carries its writer: a process (id, image, context) or "unknown".
  const text = el('span', { class: 'text' });
  if (entry.writer) text.append(el('span', { class: 'writer', text: entry.writer }));
  text.append(entry.text);
  log.prepend(el('li', { class: 'kind-' + entry.kind },
                 el('time', { text: entry.time }), el('span', { class: 'kind', text: entry.kind }), text));
  while (log.children.length > LOG_KEPT) log.lastChild.remove();
}

// ---------------------------------------------------------------- start

function connect() {
  const events = new EventSource('/api/events');
  const status = $('connection');
  events.addEventListener('hello', async () => {
    status.textContent = 'live';
    status.className = 'badge on';
    // After a reconnection the profile may have moved on.
    if (document.body.dataset.ready) {
      const r = await api('GET', '/api/profile');
      if (r.ok) applyProfile(r.data);
    }
  });
  events.addEventListener('streams', (e) => showStreams(JSON.parse(e.data)));
  events.addEventListener('setting', (e) => {
    const d = JSON.parse(e.data);
    applyEntry(d.id, d.entry);
  });
  events.addEventListener('profile', (e) => applyProfile(JSON.parse(e.data)));
  events.addEventListener('log', (e) => addLog(JSON.parse(e.data)));
  events.onerror = () => {
    status.textContent = 'reconnecting';
    status.className = 'badge off';
    // A refused stream (503: too many pages open) is not retried by the browser itself.
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, RETRY_MS);
  };
}

async function start() {
  const [cat, profile, streams] = await Promise.all([api('GET', '/api/catalogue'), api('GET', '/api/profile'),
                                                     api('GET', '/api/streams')]);
  if (!cat.ok || !profile.ok) return toast(failureText(cat.ok ? profile.data : cat.data), true);
  catalogue = cat.data;
  buildSettings();
  applyProfile(profile.data);
  for (const entry of profile.data.log || []) addLog(entry);
  if (streams.ok) showStreams(streams.data);

  $('search').addEventListener('input', filterSettings);
  $('only-supported').addEventListener('change', filterSettings);
  $('create-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const name = $('create-name').value.trim();
    if (!name) return toast('an application name is needed', true);
    switchContext(name);
  });
  $('save-form').addEventListener('submit', (e) => { e.preventDefault(); saveFile($('save-path').value.trim()); });
  $('load-form').addEventListener('submit', (e) => { e.preventDefault(); loadFile($('load-path').value.trim()); });
  $('log-clear').addEventListener('click', () => $('log').replaceChildren());
  connect();
  document.body.dataset.ready = '1';
}

start();
