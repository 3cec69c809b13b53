"""Fixtures for the movement aggregation tests: movement rows, balance rows,
the report lines of a movement visit, and an independent model of the
aggregation used to check whole tables."""

import datetime

import chain
from chain import write_dbf

CRLF = b'\r\n'
TODAY = datetime.date(2024, 3, 5)           # the frozen run date
RUN_TIME = b'2024-03-05 14:05:12'           # chain.FROZEN
TABLE_TIME = '2024-03-05 13:58:40'          # last write of the movement tables
TABLE_TS = datetime.datetime(2024, 3, 5, 13, 58, 40)
OLD_TS = datetime.datetime(2024, 1, 1, 8, 0, 0)

TOTALS = ('se', 'ss', 'sebal', 'ssbal', 'setf', 'sstf', 'sst1', 'sst2', 'sst3', 'sst4', 'sst5')
AGE_LIMITS = (90, 180, 270, 360)


def mov(pcod, direction, quant, age=0, kind='1', forc=100, order=1, doc=1):
    """A movement `age` days before the run date that passes the filter unless told otherwise."""
    return dict(pCod=pcod, mFgEs=direction, mQuant=quant, mData=TODAY - datetime.timedelta(days=age),
                mTipoVen=kind, mCodForC=forc, fNumPed=order, mfNum=doc)


def balance(pcod, floja, **values):
    """A balance row: totals 0 and dates empty unless given."""
    row = dict(pcod=pcod, floja=floja, peatual=0, fdataref=OLD_TS)
    row.update({name: 0 for name in TOTALS})
    row.update(values)
    return row


def write_movements(path, rows, deleted=frozenset(), when=TABLE_TIME):
    write_dbf(path, chain.movement_fields(), rows, deleted)
    chain.set_mtime(path, when)


def count_text(n):
    return ('{:,}'.format(n).replace(',', '.')).rjust(11).encode('ascii')


def start_lines(central=b'central\\'):
    return CRLF + b'r_velt=' + central + CRLF


def visit_lines(store_dir, records, updates, second_table=False, run_time=RUN_TIME,
                table_time=b'2024-03-05 13:58:40'):
    """What a processed visit of a store's movement table prints."""
    out = (CRLF + CRLF + b'============= em ' + run_time + b' :' + CRLF +
           b'Processara ' + store_dir + b'se_movnf (recebida em ' + table_time + b')')
    if second_table:
        out += (CRLF + b'Classificando ' + store_dir + b'se_movnf_idx' +
                CRLF + b'processando' + store_dir + b'se_movnf_idx')
    if records > 0:
        return out + (CRLF + b'Atualizou ' + count_text(updates) + b' registros' +
                      CRLF + b'Processou ' + count_text(records) + b' registros em 0s')
    return out + CRLF + b'Nao conseguiu acessar ' + store_dir + b'se_movnf'


# ---- Independent model of the aggregation ------------------------------------

def passes_filter(m, is_deleted=False):
    kind = m.get('mTipoVen') or ''
    return (m.get('mFgEs') in ('S', 'E') and (m.get('mQuant') or 0) > 0 and not is_deleted
            and (kind.startswith('B') or (not kind.startswith('C') and (m.get('fNumPed') or 0) > 0
                                          and (m.get('mfNum') or 0) != 0)))


def slope(values):
    """Least-squares slope over the positive values, x = their rank."""
    points = [(i + 1, y) for i, y in enumerate(v for v in values if v > 0)]
    n = len(points)
    if n < 2:
        return 0.0
    sx = sum(x for x, _ in points)
    sy = sum(y for _, y in points)
    sxx = sum(x * x for x, _ in points)
    sxy = sum(x * y for x, y in points)
    return (n * sxy - sx * sy) / (n * sxx - sx * sx)


def aggregate(movements, store, today=TODAY, deleted=frozenset()):
    """pcod -> dict of the eleven totals plus 'first' and 'latest' entry dates."""
    result = {}
    for i, m in enumerate(movements):
        if not passes_filter(m, i in deleted):
            continue
        acc = result.setdefault(m['pCod'], dict({t: 0.0 for t in TOTALS}, first=None, latest=None))
        q, kind, out = m['mQuant'], m['mTipoVen'], m['mFgEs'].startswith('S')
        if kind.startswith('B'):
            acc['ssbal' if out else 'sebal'] += q
        elif kind.startswith('6') or (store == 1 and out and 2 <= m['mCodForC'] <= 7):
            acc['sstf' if out else 'setf'] += q
        elif out:
            acc['ss'] += q
            age = (today - m['mData']).days
            period = next((i for i, limit in enumerate(AGE_LIMITS) if age <= limit), 4)
            acc['sst%d' % (period + 1)] += q
        else:
            acc['se'] += q
            if acc['latest'] is None or m['mData'] > acc['latest']:
                acc['latest'] = m['mData']
            if acc['first'] is None or m['mData'] < acc['first']:
                acc['first'] = m['mData']
    return result


def expected_row(row, acc, table_ts=TABLE_TS):
    """The balance row after the job, from its previous values and the model's totals."""
    acc = acc or dict({t: 0.0 for t in TOTALS}, first=None, latest=None)
    new = dict(row)
    if acc['first'] and (row.get('pdatacad') is None or row['pdatacad'] > acc['first']):
        new['pdatacad'] = acc['first']
    if acc['latest'] and (row.get('pdatacomp') is None or row['pdatacomp'] < acc['latest']):
        new['pdatacomp'] = acc['latest']
    age_sum = lambda r: sum(r['sst%d' % i] for i in range(1, 6))
    if any(row[t] != acc[t] for t in TOTALS[:6]) or age_sum(row) != age_sum(acc):
        new.update({t: acc[t] for t in TOTALS})
        new['fdataref'] = table_ts
        new['tendencia'] = '+' if slope([acc['sst4'], acc['sst3'], acc['sst2'], acc['sst1']]) > 0 else '-'
    return new


def comparable(row):
    """The fields the job writes, as read_dbf gives them back."""
    upper = {k.upper(): v for k, v in row.items()}
    out = {name.upper(): float(upper.get(name.upper()) or 0) for name in TOTALS}
    for name in ('PCOD', 'FLOJA', 'PDATACAD', 'PDATACOMP', 'FDATAREF'):
        out[name] = upper.get(name)
    out['TENDENCIA'] = (upper.get('TENDENCIA') or '').strip()
    return out


# ---- Index expectations -------------------------------------------------------

def balance_keys(rows):
    """(key, record number) of the tag Str(pcod,6)+str(fLoja,4), in key order."""
    keys = [('%6d%4d' % (r['PCOD'], r['FLOJA']), n) for n, r in enumerate(rows, 1)]
    return sorted(keys)


def movement_keys(rows, deleted=frozenset()):
    """(key, record number) of str(pcod,6)+mfges+dtos(mData) over the filtered movements."""
    keys = [('%6d%s%s' % (m['pCod'], m['mFgEs'], m['mData'].strftime('%Y%m%d')), n)
            for n, m in enumerate(rows, 1) if passes_filter(m, n - 1 in deleted)]
    return sorted(keys)


def stored_tag_texts(cdx_path, key_text, for_text=b''):
    """The option byte of the tag whose header stores exactly these key and FOR
    texts (each followed by a zero byte at the start of the header's
    expression area, 512 bytes in); None when no tag stores them."""
    with open(cdx_path, 'rb') as f:
        data = f.read()
    at = data.find(key_text + b'\0' + for_text + b'\0')
    if at < 512 or (at - 512) % 512:
        return None
    return data[at - 512 + 14]
