// The main page kept current without reloading: every few seconds it asks /status.json and changes
// the state words, icons, figures, last-tested times and the selected test's pane in place. A test
// added or removed elsewhere brings the list's rows anew from the page itself, leaving the scroll
// position alone. Without scripts the page is the server-drawn one.
(function () {
  'use strict';
  var body = document.body;
  var seconds = parseInt(body.getAttribute('data-live-interval'), 10);
  if (!(seconds > 0)) seconds = 5;
  var icons = {
    up: ['images/sServerGood.gif', 'Available'],
    pending: ['images/sServerMedium.gif', 'Pending Notification'],
    down: ['images/sServerBad.gif', 'Unavailable'],
    off: ['images/sServerDisabled.gif', 'Not Monitoring'],
    'monitoring-off': ['images/sServer.gif', 'Not Monitoring']
  };
  var titles = { off: 'Test switched off', 'monitoring-off': 'Monitoring is off' };
  window.orlLive = { polls: 0, loadedAt: Date.now() };

  function setText(element, text) {
    if (element && element.textContent !== text) element.textContent = text;
  }
  function cellText(row, cls, text) {
    var cell = row.querySelector('td.' + cls);
    if (!cell) return;
    var link = cell.querySelector('a');
    if (link && !text) cell.textContent = '';  // an empty link would name nothing
    else setText(link || cell, text);
  }
  function figure(test) {
    if (test.value === null || test.unit === null) return '';
    var text = test.unit === 'ms' ? Math.round(test.value).toString() : test.value.toFixed(2);
    return test.unit ? text + ' ' + test.unit : text;
  }
  function stateSpan(span, key, word) {
    if (!span) return;
    var cls = 'state state-' + key;
    if (span.className !== cls) span.className = cls;
    setText(span, word);
    if (titles[key]) span.title = titles[key]; else span.removeAttribute('title');
  }
  function updateTest(row, test) {
    stateSpan(row.querySelector('td.col-state span.state'), test.wordKey, test.word);
    var icon = row.querySelector('img[alt="Available"], img[alt="Pending Notification"], img[alt="Unavailable"], img[alt="Not Monitoring"]');
    // The icon follows the state number as the server draws it (a test not run yet keeps its icon).
    var iconKey = test.wordKey === 'off' || test.wordKey === 'monitoring-off' ? test.wordKey :
      test.state <= 0 ? 'up' : test.state === 1 ? 'pending' : 'down';
    var wanted = icons[iconKey];
    if (icon && wanted && icon.getAttribute('src') !== wanted[0]) {
      icon.setAttribute('src', wanted[0]);
      icon.alt = wanted[1];
      icon.title = wanted[1];
    }
    cellText(row, 'col-lasttested', test.lastTestedText || 'not tested');
    cellText(row, 'col-availability', test.availability === null ? '' : test.availability.toFixed(2) + ' %');
    cellText(row, 'col-value', figure(test));
    maintenanceMark(row.querySelector('td.listname'), test.maintenance);
  }
  // The word "Maintenance" beside the name while the test is inside a maintenance window.
  function maintenanceMark(cell, on) {
    if (!cell) return;
    var mark = cell.querySelector('span.state-maintenance');
    if (on && !mark) {
      mark = document.createElement('span');
      mark.className = 'state-maintenance';
      mark.textContent = 'Maintenance';
      cell.appendChild(document.createTextNode(' '));
      cell.appendChild(mark);
    } else if (!on && mark) {
      if (mark.previousSibling && mark.previousSibling.nodeType === 3) cell.removeChild(mark.previousSibling);
      cell.removeChild(mark);
    }
  }
  function updateFolder(row, folder) {
    stateSpan(row.querySelector('td.col-state span.state'), folder.down > 0 ? 'down' : 'none', folder.down + ' down');
  }
  function updatePane(test) {
    var status = document.getElementById('pane-status');
    if (status) {
      var word = status.querySelector('span.state');
      // A changed state also makes the server's longer label beside the word out of date.
      if (!word || word.textContent !== test.word) {
        status.textContent = '';
        word = document.createElement('span');
        status.appendChild(word);
      }
      stateSpan(word, test.wordKey, test.word);
    }
    setText(document.getElementById('pane-lasttested'), test.lastTestedText || 'Not Tested');
    setText(document.getElementById('pane-lasterror'), test.detail);
  }
  // The rows of the list as the server draws them now, swapped in without touching the rest. Only the
  // main page's own address is asked again (a page shown after an operation is not repeated).
  function refreshRows() {
    var source = /\/(main)?$/i.test(window.location.pathname) ? window.location.href : 'main';
    return fetch(source, { credentials: 'same-origin', cache: 'no-store' })
      .then(function (reply) { return reply.ok ? reply.text() : null; })
      .then(function (text) {
        if (!text) return;
        var fresh = new DOMParser().parseFromString(text, 'text/html').getElementById('testlist');
        var list = document.getElementById('testlist');
        if (!fresh || !list) return;
        var x = window.scrollX, y = window.scrollY;
        list.replaceChildren.apply(list, Array.prototype.slice.call(fresh.childNodes).map(function (n) {
          return document.importNode(n, true);
        }));
        window.scrollTo(x, y);
      });
  }
  function apply(status) {
    var rows = document.querySelectorAll('#testlist tr[data-guid]');
    var listed = 0, missing = false, seen = {};
    for (var i = 0; i < rows.length; i++) {
      var guid = rows[i].getAttribute('data-guid');
      seen[guid] = true;
      if (status.tests[guid]) { updateTest(rows[i], status.tests[guid]); listed++; }
      else if (status.folders[guid]) updateFolder(rows[i], status.folders[guid]);
      else missing = true;
    }
    var pane = document.getElementById('details');
    var selected = pane && pane.getAttribute('data-guid');
    if (selected && status.tests[selected]) updatePane(status.tests[selected]);
    // A test that is new at the top level (or one gone) changes the list itself.
    var shownTop = document.querySelector('#testlist tr.emptylist') !== null;
    for (var g in status.tests) {
      if (!seen[g] && status.tests[g].topLevel) { missing = true; break; }
    }
    if (missing || (shownTop && Object.keys(status.tests).length > 0)) return refreshRows();
  }
  function poll() {
    fetch('status.json', { credentials: 'same-origin', cache: 'no-store' })
      .then(function (reply) { return reply.ok ? reply.json() : null; })
      .then(function (status) { if (status) { window.orlLive.polls++; return apply(status); } })
      .catch(function () {})
      .then(function () { window.setTimeout(poll, seconds * 1000); });
  }
  window.setTimeout(poll, seconds * 1000);
})();
