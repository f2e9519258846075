import { mount } from 'svelte';
import './styles/app.css';
import { applyPollIntervals, loadUiSettings } from './core';
import UiRoot from './frame/UiRoot.svelte';

const target = document.getElementById('app');
if (target) {
  mount(UiRoot, { target });
  // Sent at once, before the root's mount completes and loads the snapshot; a failure is ignored.
  applyPollIntervals(loadUiSettings()).catch(() => {});
}
