// "File issuance": choose online DTUs (narrowed by groups and tags) that
// hold the permission the file's type needs, tick the clean-up options of a
// project file, and dispatch after the typed confirmation.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Checkbox, Form, Modal, Select } from 'antd';

import { t, tm } from '../../../../locales';
import { dataOf } from '../../../../request/request';
import { toast } from '../../../../ui/feedback';
import FilterPanel, { type FilterValue } from '../../../ops/filter/FilterPanel';
import { dtuAll, getGroupList, getLabelList, sendOta } from '../data';
import { dtuOptions, isProject, kindValue, OPTION_BOXES, optionString, parseOption, permissionOf } from '../rules';
import type { OtaDtu, OtaRecord } from '../type';
import TypedConfirm from './Confirm';
import './dispatch.css';

export interface DispatchProps {
  file: OtaRecord;
  onClose: () => void;
  onDone: () => void;
  setBusy: (busy: boolean) => void;
}

export default function Dispatch({ file, onClose, onDone, setBusy }: DispatchProps) {
  const kind = kindValue(file.kind);
  const project = isProject(file.kind);
  const [groups, setGroups] = useState<Array<{ id: number; name: string }>>([]);
  const [labels, setLabels] = useState<Record<string, string[]>>({});
  const [filter, setFilter] = useState<FilterValue>({ grp: [], lbl: [] });
  const [dtus, setDtus] = useState<OtaDtu[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  // The stored options start ticked; position 1 has no box but is kept.
  const [ticked, setTicked] = useState<Set<number>>(() => new Set(parseOption(file.ota_option)));
  const [asking, setAsking] = useState(false);
  // One dispatch per confirmation: a second click or Enter before the
  // answer would start a second round on every chosen DTU.
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);

  useEffect(() => {
    void getGroupList().then((r) => {
      const list = dataOf(r);
      if (Array.isArray(list)) setGroups(list);
    });
    void getLabelList().then((r) => {
      const map = dataOf(r);
      if (map && typeof map === 'object' && !Array.isArray(map)) setLabels(map);
    });
  }, []);

  useEffect(() => {
    let live = true;
    void dtuAll({ fids: permissionOf(kind), grp: filter.grp.join(','), lbl: filter.lbl.join(',') }).then((r) => {
      if (!live) return;
      const list = dataOf(r);
      const shown = Array.isArray(list) ? list : [];
      setDtus(shown);
      // A DTU the filter now hides is no longer chosen: it would be sent
      // without the user seeing it.
      const dns = new Set(shown.map((d) => d.dn));
      setChosen((c) => (c.every((dn) => dns.has(dn)) ? c : c.filter((dn) => dns.has(dn))));
    });
    return () => {
      live = false;
    };
  }, [kind, filter]);

  const options = useMemo(() => dtuOptions(dtus), [dtus]);

  const tick = (pos: number, on: boolean) =>
    setTicked((s) => {
      const next = new Set(s);
      if (on) next.add(pos);
      else next.delete(pos);
      return next;
    });

  const ok = () => {
    if (chosen.length === 0) {
      toast.error(t('rrYEhS', '至少选择一个'));
      return;
    }
    setAsking(true);
  };

  const send = async () => {
    if (sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setBusy(true);
    const r = await sendOta(file.id, { dns: chosen, kind, option: optionString(ticked) });
    if (r?.ok === true) {
      toast.success(t('c40IPC', '下发成功'));
      onDone();
    } else toast.error(t('gW2J0r', '下发失败'));
    setBusy(false);
    setAsking(false);
    onClose();
  };

  return (
    <>
      <Modal
        open
        className="cx-ota-dispatch"
        title={t('47OQTN', '文件下发')}
        width={600}
        maskClosable={false}
        okText={t('r0/TUu', '确定')}
        cancelText={t('2QzYmY', '取消')}
        onOk={ok}
        okButtonProps={{ disabled: sending }}
        onCancel={() => !sending && onClose()}
      >
        <div className="cx-ota-dispatch-body">
          <FilterPanel
            className="cx-ota-dispatch-filter"
            groups={groups}
            labels={labels}
            groupHeight={140}
            foldable={false}
            onChange={setFilter}
          />
          <Form layout="vertical" className="cx-ota-dispatch-form">
            <Form.Item label={t('bg4FjT', '设备：')} required>
              <Select
                className="cx-ota-dispatch-dtus"
                mode="multiple"
                showSearch
                optionFilterProp="label"
                placeholder={t('hrdL4o', '请选择设备')}
                aria-label={t('hrdL4o', '请选择设备')}
                value={chosen}
                options={options}
                onChange={(v: string[]) => setChosen(v)}
              />
            </Form.Item>
            {chosen.length > 0 && project && (
              <Form.Item label={t('GXzTXg', '选项')} className="cx-ota-dispatch-options">
                {OPTION_BOXES.map((o) => (
                  <div key={o.pos}>
                    <Checkbox checked={ticked.has(o.pos)} onChange={(e) => tick(o.pos, e.target.checked)}>
                      {tm(o.label)}
                    </Checkbox>
                  </div>
                ))}
              </Form.Item>
            )}
          </Form>
        </div>
      </Modal>
      {asking && <TypedConfirm sending={sending} onAccept={() => void send()} onCancel={() => !sending && setAsking(false)} />}
    </>
  );
}
