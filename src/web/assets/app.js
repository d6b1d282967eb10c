// The web console's page: the board's state, the console stream, the
// messages reported, the traffic chart and the log, live from the monitor's
// event stream; the actions as buttons.
//
// The board's text is hostile: it is only ever set as text (textContent,
// SVG attributes), never as HTML.
'use strict';

(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  const MOST_LINES = 1000;
  const REPORT_PAGE = 100;

  const $ = (id) => document.getElementById(id);

  const shownSeqs = new Set();
  let oldestSeq = null;
  let logPage = 0;
  let logQuery = '';
  let refreshTimer = null;

  function element(tag, className, content) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (content !== undefined && content !== null) e.textContent = String(content);
    return e;
  }

  function shown(value) {
    return value === null || value === undefined ? '-' : String(value);
  }

  async function api(path, method) {
    const response = await fetch(path, {
      method: method || 'GET',
      credentials: 'same-origin',
      headers: {Accept: 'application/json'},
    });
    if (response.status === 401) {
      window.location.assign('/login');
      throw new Error('the session has ended');
    }
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
      body = null;
    }
    if (!response.ok) {
      throw new Error(body && body.error ? body.error : 'the server answered ' + response.status);
    }
    return body;
  }

  function setNote(text, failed) {
    const note = $('note');
    note.textContent = text;
    note.classList.toggle('failed', Boolean(failed));
  }

  // ---- the board's state

  function showStatus(s) {
    $('s-last').textContent = shown(s.lastReported);
    $('s-hold').textContent = shown(s.holdCounter);
    $('s-held').textContent = shown(s.held);
    $('s-next').textContent = shown(s.nextHourly);
    let realtime = 'off: hourly cycles and Ctrl-F';
    if (s.realtime) {
      const how = s.watch === 'watch' ? 'changes watched' : 'the base looked at every ' + s.realtimeSeconds + ' s';
      realtime = 'on, ' + s.realtimeSeconds + ' s after a change (' + how + ')';
    }
    $('s-realtime').textContent = realtime;
    $('s-busy').textContent = s.busy ? s.busy.state + ' at ' + s.busy.at : 'none';
    $('s-report').textContent = shown(s.reportName);
    $('a-clear').hidden = !s.logFile;
    const wasHidden = $('log-section').hidden;
    $('log-section').hidden = !s.logFile;
    if (s.logFile && wasHidden) loadLog();
  }

  // ---- the console stream, newest at the top

  function addLine(text) {
    const list = $('console');
    list.insertBefore(element('li', null, text), list.firstChild);
    while (list.childElementCount > MOST_LINES) list.removeChild(list.lastChild);
  }

  // ---- the messages, newest at the top; a row opens to its report block

  function reportRow(r) {
    const row = element('tr', r.held ? 'report held' : 'report');
    row.dataset.seq = String(r.seq);
    row.tabIndex = 0;
    const cells = [r.number, r.status, r.size, r.to, r.from, r.at, r.date, r.subject,
      r.held ? 'held' : ''];
    const classes = ['num', '', 'num', '', '', '', '', 'subject', 'held-cell'];
    cells.forEach((value, i) => row.appendChild(element('td', classes[i], value)));
    const detail = element('tr', 'block-row');
    detail.hidden = true;
    const cell = element('td');
    cell.colSpan = cells.length;
    cell.appendChild(element('pre', 'block', r.block));
    detail.appendChild(cell);
    const toggle = () => {
      detail.hidden = !detail.hidden;
      row.classList.toggle('open', !detail.hidden);
    };
    row.addEventListener('click', toggle);
    row.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        toggle();
      }
    });
    return [row, detail];
  }

  function addReport(r, atTop) {
    if (shownSeqs.has(r.seq)) return;
    shownSeqs.add(r.seq);
    const body = $('report-rows');
    const [row, detail] = reportRow(r);
    if (atTop) {
      body.insertBefore(detail, body.firstChild);
      body.insertBefore(row, detail);
    } else {
      body.appendChild(row);
      body.appendChild(detail);
    }
    if (oldestSeq === null || r.seq < oldestSeq) oldestSeq = r.seq;
  }

  async function loadReports(before) {
    const query = '/api/reports?limit=' + REPORT_PAGE + (before ? '&before=' + before : '');
    const page = await api(query);
    page.reports.forEach((r) => addReport(r, false));
    $('more-reports').hidden = page.next === null;
    $('more-reports').dataset.before = page.next === null ? '' : String(page.next);
  }

  // ---- the traffic chart, drawn here in SVG

  function drawTraffic(t) {
    const svg = $('traffic');
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    const left = 30;
    const top = 10;
    const height = 130;
    const barWidth = 5;
    const most = Math.max(1, ...t.hours);
    const add = (tag, attributes, text) => {
      const e = document.createElementNS(SVG, tag);
      for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, String(v));
      if (text !== undefined) e.textContent = text;
      svg.appendChild(e);
      return e;
    };
    add('line', {x1: left, y1: top + height, x2: left + barWidth * t.hours.length, y2: top + height, class: 'axis'});
    add('text', {x: left - 4, y: top + 8, class: 'label end'}, String(most));
    add('text', {x: left - 4, y: top + height, class: 'label end'}, '0');
    const end = new Date(t.end + ':00');
    t.hours.forEach((count, i) => {
      const hoursBack = t.hours.length - 1 - i;
      const at = new Date(end.getTime() - hoursBack * 3600 * 1000);
      if (at.getHours() === 0) {
        add('line', {x1: left + i * barWidth, y1: top, x2: left + i * barWidth, y2: top + height + 4, class: 'day'});
        add('text', {x: left + i * barWidth + 2, y: top + height + 18, class: 'label'},
          at.toLocaleDateString(undefined, {weekday: 'short', day: 'numeric'}));
      }
      if (count === 0) return;
      const h = Math.max(1, Math.round(count / most * height));
      const bar = add('rect', {x: left + i * barWidth, y: top + height - h, width: barWidth - 1, height: h, class: 'bar'});
      const title = document.createElementNS(SVG, 'title');
      title.textContent = count + (count === 1 ? ' message, ' : ' messages, ') +
        at.toLocaleString(undefined, {weekday: 'short', hour: '2-digit', minute: '2-digit'});
      bar.appendChild(title);
    });
  }

  async function loadTraffic() {
    try {
      drawTraffic(await api('/api/traffic'));
    } catch (e) {
      setNote('The traffic chart could not be read: ' + e.message, true);
    }
  }

  // A new report redraws the chart, and the log's newest page when it is
  // the one shown, a little later: once for a burst of reports.
  function refreshSoon() {
    if (refreshTimer !== null) return;
    refreshTimer = window.setTimeout(() => {
      refreshTimer = null;
      loadTraffic();
      if (!$('log-section').hidden && logPage === 0 && logQuery === '') loadLog();
    }, 2000);
  }

  // ---- the log file, paged, newest page first

  async function loadLog() {
    try {
      const query = '/api/log?page=' + logPage + (logQuery ? '&q=' + encodeURIComponent(logQuery) : '');
      const page = await api(query);
      $('log-lines').textContent = page.lines.map((l) => l.text).join('\n');
      $('log-where').textContent = page.pages === 0
        ? (page.query ? 'no line holds that' : 'the log is empty')
        : 'page ' + (page.page + 1) + ' of ' + page.pages + ' (' + page.total + ' lines)';
      $('log-newer').disabled = page.page === 0;
      $('log-older').disabled = page.page + 1 >= page.pages;
    } catch (e) {
      setNote('The log could not be read: ' + e.message, true);
    }
  }

  // ---- the actions, as the keys

  function confirmed(question, yes) {
    return new Promise((resolve) => {
      const dialog = $('confirm');
      $('confirm-text').textContent = question;
      $('confirm-ok').textContent = yes;
      dialog.returnValue = '';
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), {once: true});
      dialog.showModal();
    });
  }

  async function act(path, button) {
    button.disabled = true;
    try {
      const answer = await api(path, 'POST');
      setNote(answer.note.trim(), false);
    } catch (e) {
      setNote(e.message, true);
    } finally {
      button.disabled = false;
    }
  }

  function wireActions() {
    $('a-cycle').addEventListener('click', (e) => act('/api/cycle', e.currentTarget));
    $('a-hold').addEventListener('click', (e) => act('/api/hold', e.currentTarget));
    $('a-release').addEventListener('click', async (e) => {
      const button = e.currentTarget;
      if (await confirmed('Release every held message? The BBS will forward them.', 'Release')) {
        act('/api/release', button);
      }
    });
    $('a-clear').addEventListener('click', async (e) => {
      const button = e.currentTarget;
      if (await confirmed('Delete the log file? Its reports are gone for good.', 'Clear the log')) {
        await act('/api/clear-log', button);
        logPage = 0;
        loadLog();
      }
    });
    $('more-reports').addEventListener('click', (e) => {
      const before = e.currentTarget.dataset.before;
      if (before) loadReports(before).catch((err) => setNote(err.message, true));
    });
    $('log-search').addEventListener('submit', (e) => {
      e.preventDefault();
      logQuery = $('log-query').value;
      logPage = 0;
      loadLog();
    });
    $('log-newer').addEventListener('click', () => {
      if (logPage > 0) logPage -= 1;
      loadLog();
    });
    $('log-older').addEventListener('click', () => {
      logPage += 1;
      loadLog();
    });
  }

  // ---- the event stream

  function setConnection(state, text) {
    const c = $('connection');
    c.dataset.state = state;
    c.textContent = text;
  }

  function connect() {
    const source = new EventSource('/events');
    source.addEventListener('open', () => setConnection('live', 'live'));
    source.addEventListener('error', () => {
      if (source.readyState === EventSource.CLOSED) {
        // Refused outright (the session ended, the server went): look
        // whether the session still holds, then try again.
        setConnection('closed', 'disconnected');
        window.setTimeout(() => {
          api('/api/status').then(() => connect()).catch(() => window.setTimeout(connect, 10000));
        }, 3000);
      } else {
        setConnection('reconnecting', 'reconnecting');
      }
    });
    source.addEventListener('line', (e) => addLine(JSON.parse(e.data).text));
    source.addEventListener('report', (e) => {
      addReport(JSON.parse(e.data), true);
      refreshSoon();
    });
    source.addEventListener('status', (e) => showStatus(JSON.parse(e.data)));
    source.addEventListener('reset', () => {
      // What was missed is gone: the console starts again from what
      // follows; the messages are read again.
      $('console').replaceChildren();
      $('report-rows').replaceChildren();
      shownSeqs.clear();
      oldestSeq = null;
      loadReports().catch((err) => setNote(err.message, true));
    });
  }

  async function start() {
    wireActions();
    try {
      showStatus(await api('/api/status'));
      await loadReports();
    } catch (e) {
      setNote(e.message, true);
    }
    connect();
    loadTraffic();
    window.setInterval(loadTraffic, 10 * 60 * 1000);
  }

  start();
})();
